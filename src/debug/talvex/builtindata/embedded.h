// The built-in metadata: tags_metadata.textproto in its binary wire form, gzipped and embedded at
// build time.
#pragma once

#include <string_view>

namespace debug::talvex::builtindata {

// The gzip stream of the serialized TagMetadataCollection.
std::string_view EmbeddedMetadata();

}  // namespace debug::talvex::builtindata
