// The binding against the system's own libraries, and a start whose ncrypt.dll is a stand-in
// that lacks procedures or cannot be loaded: a copy of a small program that starts as the tool
// does, in a folder of its own beside the stand-in, since a program's own folder is searched
// first.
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
#include "base/os/win32.h"
#include "base/testutil/child.h"
#include "base/testutil/temp_dir.h"

namespace attestation {
namespace {

TEST(PlatformWindowsTest, BindsTheSystemsLibrariesAndNotTheTpmServices) {
  ASSERT_EQ(::GetModuleHandleW(L"ncrypt.dll"), nullptr) << "loaded before the binding";
  std::ostringstream err;
  EXPECT_EQ(SetUpLibrary(PlatformLoader().get(), err), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_NE(::GetModuleHandleW(L"ncrypt.dll"), nullptr);
  EXPECT_NE(::GetModuleHandleW(L"crypt32.dll"), nullptr);
  EXPECT_EQ(::GetModuleHandleW(L"tbs.dll"), nullptr);
}

TEST(PlatformWindowsTest, AStartWithoutAProcedureOrLibraryEndsWithStatusTwo) {
  const std::string not_found = base::os::win32::Win32Error(ERROR_PROC_NOT_FOUND).message();
  // The child's standard streams are in the C run-time's text mode, which ends a line with CR LF.
  const std::string eol = "\r\n";
  struct Case {
    std::string ncrypt_standin;  // empty: the system's ncrypt.dll
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"", 0, "bound" + eol, ""},
      {"binding_standin_needs_absent", 2, "",
       "Failed to load ncrypt.dll: " + base::os::win32::Win32Error(ERROR_MOD_NOT_FOUND).message() + eol},
      {"binding_standin_bare", 2, "",
       "Failed to find NCryptOpenStorageProvider procedure in ncrypt.dll: " + not_found + eol},
      {"binding_standin_first_eight", 2, "",
       "Failed to find NCryptExportKey procedure in ncrypt.dll: " + not_found + eol},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ncrypt_standin);
    base::testutil::TempDir dir("binding");
    const std::filesystem::path child = dir.path() / "binding_child.exe";
    std::filesystem::copy_file(base::testutil::BuiltProgram("binding_child"), child);
    if (!c.ncrypt_standin.empty()) {
      std::filesystem::copy_file(std::string(HALVANE_BINARY_DIR) + "/bin/" + c.ncrypt_standin + ".dll",
                                 dir.path() / "ncrypt.dll");
    }
    const base::testutil::ChildRun run = base::testutil::RunChild({child.string()});
    EXPECT_EQ(run.exit_code, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace attestation
