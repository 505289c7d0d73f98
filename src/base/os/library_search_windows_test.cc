// A program started from a folder that holds files named like system libraries, and run in a
// working folder that holds them too, loads the system's own libraries: the planted files
// (testdata/planted_library.c) record any load of theirs. Under wine, the build's wine
// environment makes the system libraries' names load from the file the search finds first, as
// Windows does (cmake/windows_tests.cmake).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/os/win32.h"
#include "base/testutil/child.h"
#include "base/testutil/temp_dir.h"

namespace base::os {
namespace {

std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
  return text;
}

// A copy of testdata/library_search_child.cc in a download folder, run in a working folder of
// its own, with the planted library under the names the loads (its arguments) name.
class PlantedLibraries {
 public:
  explicit PlantedLibraries(const std::vector<std::string>& loads)
      : downloads_(dir_.path() / std::filesystem::path(u8"Téléchargements")),
        working_(dir_.path() / std::filesystem::path(u8"Arbeitsordner-ü")) {
    std::filesystem::create_directory(downloads_);
    std::filesystem::create_directory(working_);
    const std::filesystem::path child = downloads_ / "library_search_child.exe";
    std::filesystem::copy_file(base::testutil::BuiltProgram("library_search_child"), child);
    args_.push_back(win32::Narrow(child.native()));
    const std::filesystem::path planted = std::string(HALVANE_BINARY_DIR) + "/bin/planted_library.dll";
    for (const std::string& load : loads) {
      args_.push_back(load);
      if (load.find('=') == std::string::npos) continue;
      const std::string name = load.substr(load.find('=') + 1);
      for (const std::filesystem::path& folder : {downloads_, working_}) {
        std::filesystem::copy_file(planted, folder / name);
        markers_.push_back(folder / (name + ".loaded"));
      }
    }
  }

  base::testutil::ChildRun Run() const {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(working_);
    base::testutil::ChildRun run = base::testutil::RunChild(args_);
    std::filesystem::current_path(before);
    return run;
  }

  void ExpectNoneLoaded() const {
    for (const std::filesystem::path& marker : markers_) {
      EXPECT_FALSE(std::filesystem::exists(marker)) << win32::Narrow(marker.native()) << ": the planted library ran";
    }
  }

 private:
  base::testutil::TempDir dir_{"library_search"};
  std::filesystem::path downloads_;
  std::filesystem::path working_;
  std::vector<std::string> args_;
  std::vector<std::filesystem::path> markers_;
};

TEST(LibrarySearchWindowsTest, LoadsNoLibraryPlantedBesideTheProgramOrInItsWorkingFolder) {
  // System libraries the program imports, called before its search is narrowed; then, narrowed,
  // what the project loads by name through DynamicLibrary, and what the libraries it carries may
  // load by their own plain call.
  const std::vector<std::string> loads = {"call=dbghelp.dll", "call=userenv.dll", "restrict",
                                          "open=ncrypt.dll",  "open=crypt32.dll", "open=Tbs.dll",
                                          "load=iphlpapi.dll", "load=bcrypt.dll"};
  const PlantedLibraries planted(loads);
  const base::testutil::ChildRun run = planted.Run();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  planted.ExpectNoneLoaded();
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  std::istringstream lines(run.out);
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const std::string name = line.substr(0, line.find(' '));
    const std::string file = line.substr(name.size() + 1);
    EXPECT_EQ(Lower(std::filesystem::path(win32::Widen(file)).parent_path().native()),
              Lower(std::wstring(system, length)))
        << name << " came from " << file;
  }
  EXPECT_EQ(count, loads.size() - 1) << run.out;
}

TEST(LibrarySearchWindowsTest, AnImportedLibraryTheSystemFolderLacksEndsTheProgramAndNoneElseLoads) {
  const PlantedLibraries planted({"call=absent-system-library.dll"});
  const base::testutil::ChildRun run = planted.Run();
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Failed to load absent-system-library.dll from the system folder: " +
                         win32::Win32Error(ERROR_MOD_NOT_FOUND).message() + "\n");
  planted.ExpectNoneLoaded();
}

}  // namespace
}  // namespace base::os
