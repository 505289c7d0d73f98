// The binding against the system's own libraries; a binding whose ncrypt.dll is a stand-in that
// lacks procedures or cannot be loaded, opened through the loader's seam; and a start beside
// those stand-ins planted as ncrypt.dll: a copy of a small program that starts as the tool does,
// in a folder of its own, which binds the system's library all the same.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "attestation/platform.h"
#include "attestation/platform_windows.h"
#include "base/os/dynlib.h"
#include "base/os/win32.h"
#include "base/testutil/child.h"
#include "base/testutil/temp_dir.h"

namespace attestation {
namespace {

// A stand-in for ncrypt.dll that the Windows build makes (testdata/binding_standin_*.c).
std::filesystem::path StandIn(const std::string& name) {
  return std::string(HALVANE_BINARY_DIR) + "/bin/binding_standin_" + name + ".dll";
}

TEST(PlatformWindowsTest, BindsTheSystemsLibrariesAndNotTheTpmServices) {
  ASSERT_EQ(::GetModuleHandleW(L"ncrypt.dll"), nullptr) << "loaded before the binding";
  std::ostringstream err;
  EXPECT_EQ(SetUpLibrary(PlatformLoader().get(), err), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_NE(::GetModuleHandleW(L"ncrypt.dll"), nullptr);
  EXPECT_NE(::GetModuleHandleW(L"crypt32.dll"), nullptr);
  EXPECT_EQ(::GetModuleHandleW(L"tbs.dll"), nullptr);
}

TEST(PlatformWindowsTest, ALibraryWithoutAProcedureOrThatCannotLoadGivesStatusTwo) {
  const std::string not_found = base::os::win32::Win32Error(ERROR_PROC_NOT_FOUND).message();
  struct Case {
    std::string ncrypt_standin;
    std::string err;
  };
  const Case cases[] = {
      {"needs_absent",
       "Failed to load ncrypt.dll: " + base::os::win32::Win32Error(ERROR_MOD_NOT_FOUND).message() + "\n"},
      {"bare", "Failed to find NCryptOpenStorageProvider procedure in ncrypt.dll: " + not_found + "\n"},
      {"first_eight", "Failed to find NCryptExportKey procedure in ncrypt.dll: " + not_found + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ncrypt_standin);
    const auto open = [&](const std::string& library) {
      return library == "ncrypt.dll" ? base::os::DynamicLibrary::OpenFile(StandIn(c.ncrypt_standin))
                                     : base::os::DynamicLibrary::Open(library);
    };
    std::ostringstream err;
    EXPECT_EQ(SetUpLibrary(SystemLoader(open).get(), err), 2);
    EXPECT_EQ(err.str(), c.err);
  }
}

TEST(PlatformWindowsTest, AStartBesideAPlantedNcryptBindsTheSystemsOne) {
  // The child's standard streams are in the C run-time's text mode, which ends a line with CR LF.
  const std::string bound = "bound\r\n";
  for (const char* standin : {"", "needs_absent", "bare", "first_eight"}) {
    SCOPED_TRACE(standin);
    base::testutil::TempDir dir("binding");
    const std::filesystem::path folder = dir.path() / std::filesystem::path(u8"Téléchargements");
    std::filesystem::create_directory(folder);
    const std::filesystem::path child = folder / "binding_child.exe";
    std::filesystem::copy_file(base::testutil::BuiltProgram("binding_child"), child);
    if (*standin != '\0') std::filesystem::copy_file(StandIn(standin), folder / "ncrypt.dll");
    const base::testutil::ChildRun run = base::testutil::RunChild({base::os::win32::Narrow(child.native())});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, bound);
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace attestation
