// The call binary log's per-call hook: one record per observed message of a call (requests,
// responses and stream messages, on either side), queued for the process's binary log.
#pragma once

#include "rpc/hooks/call_hooks.h"

namespace rpc {

// Builds the record of `event` on the calling thread and queues it (BinaryLogQueue()); nothing
// while rpc_binarylog is off, for the start and finish events, and for responses of a client
// call whose request was not logged. The payload is cut to logSize's limit. Request records
// carry the peer (an address that is missing or does not parse counts in
// "rpc-binary-log-errors" and leaves the peer out) and a copy of the request header without its
// encrypted extensions, which the call's header keeps in clear. REQUIRES: call.mu is held, as
// the hook runner holds it; rpc::Init() has started the queue.
void binaryLogHook(hookEvent event, Call& call, Payload& payload);

}  // namespace rpc
