// args: the process's arguments as UTF-8, the text every path and name in the tree is.
//
// On POSIX they are main's argv as given. On Windows main's argv holds the command line in the
// ANSI code page: "José" in bytes that are not UTF-8, and "山田" or "𝄞" as "?" where the code page
// has no such characters. So the command line is read again in UTF-16 (GetCommandLineW), split by
// the rules of the C run-time that made argv (internal/split_command_line.h) and converted to
// UTF-8 once, an unpaired surrogate becoming U+FFFD.
//
// Any thread.
#pragma once

#include <string>
#include <vector>

namespace base::os {

// The arguments, argv[0] included; `argc` and `argv` are main's.
std::vector<std::string> ProcessArguments(int argc, char** argv);

}  // namespace base::os
