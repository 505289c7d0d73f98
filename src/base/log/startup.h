// The logger's start-up function for the maker's full server start-up routine (registered by
// Init; that routine never runs in this program): prints the version and exits when `version`
// is set, otherwise logs the start-up banner unless `silent_init` is set.
#pragma once

#include <string>

namespace base::log {

// The program name: the last path element of the first command-line argument, in the
// platform's path syntax (on Windows after a "\" or a "/"; ".exe" stays).
std::string ProgramName();

void RunStartupFunction();

}  // namespace base::log
