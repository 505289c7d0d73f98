// layerlocal: the registry through which libraries declare the stats-tag keys that this
// process propagates on its RPCs as layer-local tags. Libraries register from their Init() on
// the start-up thread; the talvex start-up hook reads the registry once.
#pragma once

#include <vector>

#include "debug/talvex/builtindata/builtindata.h"

namespace debug::talvex::layerlocal {

// Adds `ids` to the registry, duplicates included (the start-up hook refuses them).
void RegisterTagKeys(const std::vector<builtindata::KeyId>& ids);

// Every id registered so far, in registration order.
std::vector<builtindata::KeyId> RegisteredTagKeys();

}  // namespace debug::talvex::layerlocal
