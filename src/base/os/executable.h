// The path of the running program's own executable file, for reading the file itself (its build
// identifier). Linux names it by the kernel's link /proc/self/exe; Windows by the module file
// name of the process's executable (GetModuleFileNameW), since a path such as /proc/self/exe
// there names a file in the root of the current drive, where any local user may put one.
//
// Any thread.
#pragma once

#include <string>

#include "base/result.h"

namespace base::os {

Result<std::string> ExecutablePath();

}  // namespace base::os
