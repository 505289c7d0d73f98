// Windows' children: a batch file is refused, however it is named, since Windows would run it
// through cmd.exe, which parses its arguments again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/format.h"
#include "base/os/process.h"
#include "base/testutil/child.h"
#include "base/testutil/temp_dir.h"

namespace base::os {
namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Each would run a second command (creating a file of that name in the working folder) or
// change on its way through cmd.exe.
const std::vector<std::string> kArguments = {"R&echo.>and", "R|echo.>bar",   "\"&echo.>quote", "%PATH%",
                                             "a^b",         "say \"hi\" now", "two words",      ""};
const std::vector<std::string> kMarkers = {"and", "bar", "quote"};

// Puts a folder first on this process's PATH while it lives.
class PathFirst {
 public:
  explicit PathFirst(const std::string& dir) : saved_(base::Getenv("PATH")) {
    base::SetEnv("PATH", dir + ";" + saved_);
  }
  ~PathFirst() { base::SetEnv("PATH", saved_); }

 private:
  std::string saved_;
};

TEST(ProcessWindowsTest, ABatchFileIsRefusedWithItsName) {
  base::testutil::TempDir dir("process_windows_test");
  const fs::path folder = dir.path() / fs::path(u8"R&D M\u00fcller");
  fs::create_directories(folder);
  for (const char* name : {"helper.bat", "Shout.CMD"}) {
    std::ofstream(folder / name, std::ios::binary) << "@echo [%1] [%2] [%3] [%4] [%5]\r\n";
  }
  const std::string bat = Utf8(folder / "helper.bat"), cmd = Utf8(folder / "Shout.CMD");
  const PathFirst on_path(Utf8(folder));

  const struct {
    std::string program;
    std::string named;  // the file the error names
  } cases[] = {
      {bat, bat},
      {Utf8(folder / "HELPER.BAT"), Utf8(folder / "HELPER.BAT")},
      {Utf8(folder / "shout.cmd"), Utf8(folder / "shout.cmd")},
      {Utf8(folder / "helper"), Utf8(folder / "helper.bat")},  // PATHEXT's extensions
      {"helper", bat},                                         // PATH and PATHEXT
      {"Shout", Utf8(folder / "Shout.cmd")},  // the extension as PATHEXT spells it
      {bat + ".", bat + "."},  // Windows drops trailing dots and blanks from a name
      {bat + " ", bat + " "},
      {bat + ". .", bat + ". ."},
      {bat + "::$DATA", bat + "::$DATA"},  // the file's unnamed stream
  };
  for (const auto& c : cases) {
    Command command;
    command.argv = {c.program};
    command.argv.insert(command.argv.end(), kArguments.begin(), kArguments.end());
    command.env = Environ();
    command.dir = Utf8(folder);
    auto out = RunProcess(base::Background(), command);
    for (const std::string& marker : kMarkers) {
      EXPECT_FALSE(fs::remove(folder / marker)) << c.program << " ran a second command, the one making " << marker;
    }
    if (out) {
      ADD_FAILURE() << c.program << " ran and printed " << out->stdout_data;
      continue;
    }
    EXPECT_TRUE(base::Is(out.error(), kErrBatchFile)) << out.error().message();
    EXPECT_EQ(out.error().message(), base::Sprintf("exec %q: %v", c.named, kErrBatchFile.text)) << c.program;
  }
  Command duplex_command;
  duplex_command.argv = {bat, "R&echo.>and"};
  duplex_command.dir = Utf8(folder);
  auto duplex = DuplexChild::Start(duplex_command);
  ASSERT_FALSE(duplex);
  EXPECT_TRUE(base::Is(duplex.error(), kErrBatchFile)) << duplex.error().message();
}

TEST(ProcessWindowsTest, AProgramInAFolderNamedLikeABatchFileRuns) {
  base::testutil::TempDir dir("process_windows_test");
  const fs::path folder = dir.path() / fs::path(u8"scripts.bat");
  fs::create_directories(folder);
  const fs::path program = folder / fs::path(u8"t\u00e4ter.exe");
  fs::copy_file(base::testutil::BuiltProgram("process_test_child"), program);
  Command command;
  command.argv = {Utf8(program), "args"};
  command.argv.insert(command.argv.end(), kArguments.begin(), kArguments.end());
  auto out = RunProcess(base::Background(), command);
  ASSERT_TRUE(out) << out.error().message();
  std::string want;
  for (const std::string& a : kArguments) want += "[" + a + "]\n";
  EXPECT_EQ(out->stdout_data, want);
}

}  // namespace
}  // namespace base::os
