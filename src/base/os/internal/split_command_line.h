// The argument vector of a Windows command line: the text a process is started with, split as
// the C run-time (msvcrt) splits it into main's argv. The Windows file of the arguments seam
// splits the command line again in UTF-16 terms, since main's own argv lost what the ANSI code
// page cannot hold.
//
// Pure function; any thread. Used by the Windows arguments file, tested on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base::os::internal {

// `line` split into arguments. Only blanks and tabs outside double quotes part them. The first
// argument, the program, takes no escapes: each double quote in it starts or ends a quoted run.
// In the others, 2n backslashes before a double quote are n backslashes and the quote starts or
// ends a quoted run, 2n+1 are n backslashes and a literal quote, and a doubled quote inside a
// quoted run is one literal quote that ends the run; other backslashes are literal. Every byte
// but blank, tab, backslash and double quote is copied as it is, so UTF-8 passes whole.
std::vector<std::string> SplitWindowsCommandLine(std::string_view line);

}  // namespace base::os::internal
