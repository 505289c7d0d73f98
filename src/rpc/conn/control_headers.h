// The pre-built control headers: for every request type of the wire schema (0 to 10), the request
// header with that type and id 0, and the response header with that type, id 0 and this
// process's server id, each serialised once so that health checks and bandwidth pings are sent
// as raw bytes and cost no encoding.
//
// rpc::Init() builds them after drawing the server id; a first use before that builds them with
// the server id as it is then. Afterwards they are read-only: any thread.
#pragma once

#include <cstdint>

#include "rpc/observability/util/protoraw/protoraw.h"
#include "rpc/wire/framing_conn.h"

namespace rpc {

// The header a connection on `side` sends for `type`: the request header on a client-side
// connection, the response header on a server-side one. Null for a type outside 0 to 10.
const observability::util::protoraw::Message* ControlHeader(Side side, std::int32_t type);

namespace internal {
// Builds both tables (start-up thread); a header that does not serialise ends the process with
// "rpc: Could not marshal health check proto headers".
void initPreAllocatedHeaders();
}  // namespace internal

}  // namespace rpc
