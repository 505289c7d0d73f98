// rpc::legacyutil: the classification of a stream method into one of the legacy stream types
// (0 to 5) by its three legacy message types. Thread-safe: a pure function.
#pragma once

#include "rpc/rpctypes/rpctypes.h"

namespace google::protobuf {
class Descriptor;
}  // namespace google::protobuf

namespace rpc::legacyutil {

using StreamType = rpctypes::StreamType;

// The stream type of a method whose description names these types (each may be null); types
// are compared by identity and "has fields" reads the result type's declared fields.
StreamType GetStreamType(const google::protobuf::Descriptor* stream_type,
                         const google::protobuf::Descriptor* result_type,
                         const google::protobuf::Descriptor* mixed_result_type);

}  // namespace rpc::legacyutil
