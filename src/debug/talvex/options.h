// The package's start-up: its options, the preserve function of the stats-tag key and the
// layer-local start-up hook.
#pragma once

#include <string>
#include <vector>

namespace debug::talvex {

// Declares -talvex_layer_local_tags, -talvex_default_tags, -talvex_default_tags_replace,
// -talvex_default_tags_insert_if_not_present and the retired -talvex_replace_tag_if_key_present
// and -talvex_add_incoming_method_tag; registers the preserve function of the stats-tag key
// and the layer-local hook with the start-up registry. Once, on the start-up thread.
void Init();

// The value of -talvex_layer_local_tags (empty before Init).
std::vector<std::string> LayerLocalTagsOption();

}  // namespace debug::talvex
