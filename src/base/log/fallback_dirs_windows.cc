// The user's temporary folder (GetTempPathW: from TMP, TEMP or USERPROFILE).
#include "base/log/fallback_dirs.h"

#include "base/os/fixed_places.h"

namespace base::log::internal {

std::vector<std::string> FallbackLogDirs() {
  if (std::optional<std::string> temp = os::TemporaryPlace()) return {std::move(*temp)};
  return {};
}

}  // namespace base::log::internal
