// base::protodeps: values of the protocol-buffer runtime under stable names of their own, so
// that code can name them without reaching into the runtime's internals: its generic and
// decoding errors, its not-found error, and the global registries of files and of types.
// Thread-safe: constants and the runtime's process-wide registries.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "base/error.h"

namespace base::protodeps {

inline constexpr Sentinel kErrProtobuf{"protobuf error"};
inline constexpr Sentinel kErrParse{"proto: cannot parse invalid wire-format data"};
inline constexpr Sentinel kErrRecursionDepth{"proto: exceeded maximum recursion depth"};
inline constexpr Sentinel kErrUnknown{"proto: unknown"};
inline constexpr Sentinel kErrDiscard{"proto: discard"};
inline constexpr Sentinel kErrInvalidUTF8{"proto: string field contains invalid UTF-8"};
inline constexpr Sentinel kErrNotFound{"proto: not found"};

// The registry of every compiled-in schema file and its types.
inline const google::protobuf::DescriptorPool* GlobalFiles() {
  return google::protobuf::DescriptorPool::generated_pool();
}
// The registry that makes a message of any compiled-in type.
inline google::protobuf::MessageFactory* GlobalTypes() {
  return google::protobuf::MessageFactory::generated_factory();
}

}  // namespace base::protodeps
