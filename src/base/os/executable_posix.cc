/*
 * Names the running executable by the kernel's link, left unresolved.
 */
#include "base/os/executable.h"

namespace base::os {

Result<std::string> ExecutablePath() { return std::string("/proc/self/exe"); }

}  // namespace base::os
