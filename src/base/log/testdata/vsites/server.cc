/*
 * Calls V here, so the location names server.cc.
 */
#include "base/log/log.h"
#include "base/log/testdata/vsites/sites.h"

namespace base::log::vsites {

bool FromServer(Level level) { return static_cast<bool>(V(level)); }

}  // namespace base::log::vsites
