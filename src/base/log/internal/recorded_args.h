// The process's arguments as the system recorded them when it started the process, the program
// path first, for the start-up banner. Linux keeps them in /proc/self/cmdline. Windows keeps one
// command line, which the C run-time split into the arguments the program's start recorded
// (flag::ProgramArgs); a path such as /proc/self/cmdline there names a file in the root of the
// current drive, where any local user may put one.
//
// Any thread.
#pragma once

#include <string>
#include <vector>

namespace base::log::internal {

std::vector<std::string> RecordedArguments();

}  // namespace base::log::internal
