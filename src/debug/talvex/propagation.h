// Which of this process's own tags travel on its RPCs: the ids whose metadata allows RPC and
// the ids declared layer-local. Both sets are empty until the start-up hook fills them, so until
// then a process passes on only the tags it received.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "debug/talvex/builtindata/builtindata.h"

namespace debug::talvex {

bool IsRpcPropagated(builtindata::KeyId id);
bool IsLayerLocal(builtindata::KeyId id);

// The start-up hook: fills both sets from the metadata, the layerlocal registry and the key
// names of -talvex_layer_local_tags. An id registered twice ends the process; ids and names
// whose metadata is not layer-local (or that have no id) are skipped with a warning.
void RunLayerLocalHook(const std::vector<std::string>& layer_local_names);

// Splits (rpc_tracking_tag, user_tracking_tag) into the (propagated, layer-local) texts.
std::pair<std::string, std::string> SplitForPropagation(std::string_view rpc_tracking_tag,
                                                        std::string_view user_tracking_tag);

}  // namespace debug::talvex
