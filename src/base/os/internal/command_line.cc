#include "base/os/internal/command_line.h"

#include <string_view>

#include "base/format.h"

namespace base::os::internal {
namespace {

bool NeedsQuotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

void AppendQuoted(std::string_view arg, std::string& line) {
  if (!NeedsQuotes(arg)) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each is doubled, and the quote
    // itself escaped.
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  // Before the closing quote every backslash is doubled, so that none escapes it.
  line.append(2 * backslashes, '\\');
  line += '"';
}

}  // namespace

base::Result<std::string> WindowsCommandLine(const std::vector<std::string>& argv) {
  if (argv.empty()) return base::Fail(base::Error("process: empty command"));
  const std::string& program = argv[0];
  if (program.find('"') != std::string::npos) {
    return base::Fail(base::Errorf("process: program name %q holds a double quote", program));
  }
  std::string line = NeedsQuotes(program) ? "\"" + program + "\"" : program;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    line += ' ';
    AppendQuoted(argv[i], line);
  }
  return line;
}

}  // namespace base::os::internal
