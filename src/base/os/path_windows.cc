/*
 * Cuts after the last separator of either kind, and looks for a drive prefix only when there is
 * none.
 */
#include "base/os/path.h"

namespace base::os {

std::string_view LastPathElement(std::string_view path) {
  if (const std::size_t separator = path.find_last_of("\\/"); separator != std::string_view::npos) {
    return path.substr(separator + 1);
  }
  // Only an ASCII letter counts as a drive: "1:x" comes back whole, while "C:" alone gives "".
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive ? path.substr(2) : path;
}

}  // namespace base::os
