#include "base/os/internal/split_command_line.h"

#include <gtest/gtest.h>

#include "base/os/internal/command_line.h"

namespace base::os::internal {
namespace {

using Args = std::vector<std::string>;

TEST(SplitWindowsCommandLineTest, SplitsAsTheRuntimeDoes) {
  const struct {
    std::string line;
    Args args;
  } cases[] = {
      {"tool.exe", {"tool.exe"}},
      {"", {""}},
      {"\"C:\\Program Files\\tool.exe\" -v", {"C:\\Program Files\\tool.exe", "-v"}},
      // The program takes no escapes: a backslash before its closing quote stays.
      {"\"C:\\odd dir\\\" x", {"C:\\odd dir\\", "x"}},
      {"p  a\t\tb   ", {"p", "a", "b"}},
      {"p \"\" \"a b\" c\"d e\"f", {"p", "", "a b", "cd ef"}},
      // Backslashes: literal unless a quote follows; 2n then a quote give n and a run's edge,
      // 2n+1 give n and a literal quote.
      {"p a\\\\\\b d\"e f\"g h", {"p", "a\\\\\\b", "de fg", "h"}},
      {"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
      {"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
      {"p \"C:\\dir\\\\\" next", {"p", "C:\\dir\\", "next"}},
      // A doubled quote inside a run is a quote that ends the run.
      {"p a\"b\"\" c d", {"p", "ab\"", "c", "d"}},
      // An open run ends with the line.
      {"p \"open run", {"p", "open run"}},
      {"p trailing\\", {"p", "trailing\\"}},
      // Only blank and tab part arguments; UTF-8 passes byte for byte.
      {"p line\nfeed", {"p", "line\nfeed"}},
      {"\"C:\\Users\\José\\tool.exe\" 山田 \"𝄞 x\"", {"C:\\Users\\José\\tool.exe", "山田", "𝄞 x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitWindowsCommandLine(c.line), c.args);
  }
}

TEST(SplitWindowsCommandLineTest, GivesBackWhatTheProcessRunnerJoined) {
  const Args argv = {"C:\\Users\\山田\\bin dir\\child.exe",
                     "plain",
                     "",
                     "two words",
                     "say \"hi\"",
                     "C:\\dir with blank\\",
                     "a\\\\\"b c",
                     "\\\\server\\share\\",
                     "tab\there",
                     "José",
                     "𝄞",
                     "\"",
                     "\\"};
  auto line = WindowsCommandLine(argv);
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(SplitWindowsCommandLine(*line), argv) << *line;
}

}  // namespace
}  // namespace base::os::internal
