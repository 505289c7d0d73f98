// The command line that Windows hands a new process: one text that the child's C runtime (and
// CommandLineToArgvW) splits back into the argument vector it was made from.
//
// Pure function; any thread. Used by the Windows process file, tested on every platform.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace base::os::internal {

// `argv` joined by blanks, each argument quoted as the runtime's parser needs it: an argument
// holding a blank, a tab, a line feed, a vertical tab or a double quote, or an empty one, is put
// in double quotes, with its quotes and the backslashes before them (or before the closing
// quote) escaped by backslashes. The program name (`argv[0]`) is parsed without escapes, so it is
// only put in quotes; one holding a double quote is refused, as is an empty vector.
base::Result<std::string> WindowsCommandLine(const std::vector<std::string>& argv);

}  // namespace base::os::internal
