/*
 * Cuts a path after its last slash; without one, npos + 1 wraps to 0 and keeps it whole.
 */
#include "base/os/path.h"

namespace base::os {

std::string_view LastPathElement(std::string_view path) { return path.substr(path.rfind('/') + 1); }

}  // namespace base::os
