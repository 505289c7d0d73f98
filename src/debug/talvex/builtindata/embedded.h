// The built-in metadata: tags_metadata.textproto in its binary wire form, embedded at build time.
#pragma once

#include <string_view>

namespace debug::talvex::builtindata {

// The serialized TagMetadataCollection.
std::string_view EmbeddedMetadata();

}  // namespace debug::talvex::builtindata
