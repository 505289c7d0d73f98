// coreutils: conversions between the debug-log framework's messages and this system's values,
// and the reading and copying of a call's side channel (its message set of request
// extensions). Pure functions over their arguments; any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "debug/mireth/proto/core.pb.h"

namespace base::status {
class Status;
}  // namespace base::status
namespace debug::talvex {
class Handle;
}  // namespace debug::talvex
namespace google::protobuf {
class Message;
}  // namespace google::protobuf
namespace proto2::bridge {
class MessageSet;
}  // namespace proto2::bridge

namespace debug::mireth::coreutils {

inline constexpr base::Sentinel kErrNoRequestMetadata{"no mireth request metadata found in side channel"};
// For callers that look for the debug settings themselves; nothing here returns it.
inline constexpr base::Sentinel kErrNoDebugSettings{"no debug settings found in side channel"};

// The debug state that an incoming call carries in its side channel (may be null): fails with
// kErrNoRequestMetadata when the set holds no mireth.RequestExtensionProto. Format 1 is a
// serialized RequestMetadata; format 0 a LegacyRequestMetadata in URL-safe base64 without
// padding, converted (the owner's consent token is then the side channel's signed debug
// settings); any other format fails with "unsupported token format: <n>". Decoding and parse
// errors are returned.
base::Result<::mireth::core::RequestMetadata> RequestMetadata(const proto2::bridge::MessageSet* side_channel);

// Append every extension of `set` to the payload's serialized_request_extension (or
// serialized_response_extension): its bytes and its message-set type id. An extension that
// does not serialize is logged ("failed to marshal: ...") at ERROR and ends the walk. Nothing
// happens when either argument is null.
void SetRequestExtension(const proto2::bridge::MessageSet* set, ::mireth::core::RPCPayload* payload);
void SetResponseExtension(const proto2::bridge::MessageSet* set, ::mireth::core::RPCPayload* payload);

// Nothing for no status; otherwise code and canonical_code both the canonical code, with the
// space's name and the message.
std::optional<util::StatusProto> ToStatusProto(const base::status::Status* status);

// One tag per stats tag of the handle (its key as service_name, its value the only element of
// tags), in the handle's order; empty for no handle.
std::vector<::mireth::core::TalvexServiceTag> ToTalvexTags(const debug::talvex::Handle* handle);

// The message's wire form; fails when a required field is not set.
base::Result<std::string> Marshal(const google::protobuf::Message& message);

}  // namespace debug::mireth::coreutils
