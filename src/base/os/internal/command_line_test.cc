/*
 * Checks the exact text built from argument vectors, then the messages of the two refusals.
 */
#include "base/os/internal/command_line.h"

#include <gtest/gtest.h>

namespace base::os::internal {
namespace {

// The argument a\"b has one backslash before its quote, so 2 * 1 + 1 = 3 backslashes precede the
// quote in the line; the one that ends "C:\dir with blank\" becomes 2 before the closing quote.
TEST(WindowsCommandLineTest, QuotesWhatTheRuntimeWouldSplitOrUnescape) {
  const struct {
    std::vector<std::string> argv;
    std::string line;
  } cases[] = {
      {{"C:\\bin\\tool.exe"}, "C:\\bin\\tool.exe"},
      {{"C:\\Program Files\\tool.exe", "a"}, "\"C:\\Program Files\\tool.exe\" a"},
      // The program name takes no escapes: its trailing backslash stays single.
      {{"C:\\odd dir\\", "x"}, "\"C:\\odd dir\\\" x"},
      {{"p", "plain", "with blank", "", "tab\there"}, "p plain \"with blank\" \"\" \"tab\there\""},
      {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
      // Backslashes are literal except before a quote, and before the closing quote.
      {{"p", "C:\\dir\\file"}, "p C:\\dir\\file"},
      {{"p", "C:\\dir with blank\\"}, "p \"C:\\dir with blank\\\\\""},
      {{"p", "a\\\"b"}, "p \"a\\\\\\\"b\""},
      {{"p", "a\\\\b c"}, "p \"a\\\\b c\""},
      {{"p", "line\nfeed", "v\vtab"}, "p \"line\nfeed\" \"v\vtab\""},
      {{"p", "%PATH%", "$HOME", "a&b|c"}, "p %PATH% $HOME a&b|c"},
  };
  for (const auto& c : cases) {
    auto line = WindowsCommandLine(c.argv);
    // A refused vector ends the test here, before the result is dereferenced.
    ASSERT_TRUE(line) << c.line << ": " << line.error().message();
    EXPECT_EQ(*line, c.line);
  }
}

TEST(WindowsCommandLineTest, RefusesWhatCannotBeSaid) {
  EXPECT_EQ(WindowsCommandLine({}).error().message(), "process: empty command");
  // %q escapes the quote inside the name, hence the backslash in the message.
  EXPECT_EQ(WindowsCommandLine({"a\"b.exe"}).error().message(),
            "process: program name \"a\\\"b.exe\" holds a double quote");
}

}  // namespace
}  // namespace base::os::internal
