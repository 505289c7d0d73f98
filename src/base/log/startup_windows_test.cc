// The logger's start-up function in a program that Windows starts by a path with "\" or "/"
// between its folders: the program's name is its file name, and the banner lists the arguments
// it was started with.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "base/os/win32.h"
#include "base/testutil/child.h"

namespace base {
namespace {

// The log driver's full path, as Windows writes it ("C:\dir\log_driver.exe").
std::string DriverPath() {
  const std::filesystem::path built = os::win32::Widen(testutil::BuiltProgram("log_driver"));
  return os::win32::Narrow(std::filesystem::absolute(built).make_preferred().wstring());
}

TEST(LogStartupWindowsTest, ProgramNameAndArgumentsOfAPathWithEitherSeparator) {
  const std::string backslashes = DriverPath();
  std::string slashes = backslashes;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  for (const std::string& path : {backslashes, slashes}) {
    const testutil::ChildRun version = testutil::RunChild({path, "--version", "startup"});
    EXPECT_EQ(version.exit_code, 0) << path << "\n" << version.err;
    // The driver's output is in text mode, where a line ends in "\r\n".
    EXPECT_TRUE(version.out.starts_with("log_driver.exe\r\nBuilt on ")) << path << "\n" << version.out;

    const testutil::ChildRun banner = testutil::RunChild({path, "startup"});
    EXPECT_EQ(banner.exit_code, 0) << path << "\n" << banner.err;
    for (const std::string& want : {"]  argv[0]: '" + path + "'\r\n", std::string("]  argv[1]: 'startup'\r\n")}) {
      EXPECT_NE(banner.err.find(want), std::string::npos) << want << "\n" << banner.err;
    }
  }
}

}  // namespace
}  // namespace base
