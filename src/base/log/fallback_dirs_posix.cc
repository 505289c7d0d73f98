/*
 * Names two fixed fallback directories, /export/hda3/tmp ahead of /tmp.
 */
#include "base/log/fallback_dirs.h"

namespace base::log::internal {

std::vector<std::string> FallbackLogDirs() { return {"/export/hda3/tmp", "/tmp"}; }

}  // namespace base::log::internal
