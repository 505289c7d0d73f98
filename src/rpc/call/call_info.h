// What the hooks, the binary log and the statistics read of a call: its payload formats and the
// record of its facts. Pure reads of the Call; the caller holds the call's lock where the call
// is shared.
#pragma once

#include <cstdint>

#include "rpc/rpctypes/rpctypes.h"

namespace rpc {

class Call;

// The payload format of the request (`request`) or of the response as the call's header gives
// it; 0 when there is no request header or the field is absent.
std::int32_t GetPayloadFormat(const Call& call, bool request);

// The facts of `call`: times, lengths, addresses, ids, security, criticality and, for a call on
// a channel, the channel's dial user, locality and whether it names no security protocol.
rpctypes::CallInfo callInfo(const Call& call);

}  // namespace rpc
