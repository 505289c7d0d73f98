/*
 * Forwards to the header's inline function, whose V sees network.h.
 */
#include "base/log/testdata/vsites/network.h"
#include "base/log/testdata/vsites/sites.h"

namespace base::log::vsites {

bool FromNetwork(Level level) { return FromNetworkHeader(level); }

}  // namespace base::log::vsites
