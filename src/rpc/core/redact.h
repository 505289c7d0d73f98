// The header that a frame sent at the privacy level carries in the clear: a copy of its request
// or response header holding only the fields allowed to travel unencrypted, each copied only
// when present, so presence is kept. The security header is copied whole; a stream header is
// redacted by the same rule. The full header travels inside the encrypted body.
// Thread-safe: pure functions.
#pragma once

#include <memory>

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace rpc {

class RPC_Request;
class RPC_Response;

RPC_Request RedactHeader(const RPC_Request& header);
RPC_Response RedactHeader(const RPC_Response& header);
// The redacted copy of a header of either kind. Any other message is a programming fault: the
// process ends with "rpc: unknown header type <type>".
std::unique_ptr<google::protobuf::Message> RedactHeader(const google::protobuf::Message& header);

}  // namespace rpc
