/*
 * Goes through char8_t strings, which std::filesystem takes as UTF-8 whatever the platform's
 * narrow encoding is.
 */
#include <string>

#include "base/os/path.h"

namespace base::os {

std::filesystem::path PathFromUtf8(std::string_view name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

}  // namespace base::os
