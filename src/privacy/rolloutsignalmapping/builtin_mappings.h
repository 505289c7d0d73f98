// The launch-group mappings built into the program: launch_group_mappings.textproto in its
// binary wire form, encoded and embedded at build time.
#pragma once

#include <string_view>

namespace privacy::rolloutsignalmapping {

// The serialized LaunchGroupMappings.
std::string_view BuiltinLaunchGroupMappings();

}  // namespace privacy::rolloutsignalmapping
