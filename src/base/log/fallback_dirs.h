// The folders that end the log directories (LogDirs), after those that the options and the
// environment name: on POSIX "/export/hda3/tmp" and "/tmp"; on Windows the user's own temporary
// folder (GetTempPathW), since there a Linux path names a folder at the root of the current
// drive, which any local user may make first and read. Any thread.
#pragma once

#include <string>
#include <vector>

namespace base::log::internal {

// The folders in their order; on Windows none when the system gives no temporary folder.
std::vector<std::string> FallbackLogDirs();

}  // namespace base::log::internal
