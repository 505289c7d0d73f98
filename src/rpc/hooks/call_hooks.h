// The hooks layer of the in-house RPC (rpc/hooks/): what watches calls, that is the per-call hooks,
// the call monitors, the switch of call monitoring and the debug-log metadata record of a call.
// It uses the core, the wire and the call.
//
// The per-call hooks: every observable moment of a call (hookEvent) is handed, with the call and
// the message's payload record, to one ordered list of hooks, each turning it into one kind of
// observability (binary log, stats tags, monitors, span annotations, /rpcz statistics, request
// traces).
//
// The list is appended to by the runtime's start-up only and read without a lock afterwards.
// Hooks run on the thread that reports the event, one after the other, with the call's lock held;
// no hook takes the call's lock again.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "rpc/observability/stats/rpcstats/key.h"
#include "rpc/observability/stats/rpcstats/stat.h"
#include "rpc/observability/trace/rpctrace/facts.h"
#include "rpc/wire/payload_size_hooks.h"

namespace rpc {

class Call;

enum hookEvent : std::int32_t {
  hookClientStart = 0,             // no payload
  hookClientRequestSent = 1,       // the request's payload
  hookStreamMessageReceived = 2,   // the received message's payload
  hookClientResponseReceived = 3,  // the error or final response's payload
  hookClientFinished = 4,          // no payload
  hookServerRequestReceived = 5,   // the request's payload
  hookServerResponseSent = 6,      // each response message's payload
  hookServerFinished = 7,          // the final payload
};

using Payload = observability::trace::rpctrace::Payload;
using callHook = void (*)(hookEvent event, Call& call, Payload& payload);

// The one shared all-zero record that events without a payload hand over. Hooks must not change it.
Payload& emptyPayload();

// Start-up thread only.
void AppendCallHook(callHook hook);
// The hooks in the order they run.
const std::vector<callHook>& callHooks();

// Takes the call's lock, runs runHooksLocked and releases the lock.
void runHooks(Call& call, hookEvent event, Payload* payload);
// Runs every hook with `payload`, or emptyPayload() when it is null. The bytes of an encrypted
// call that is not privacy-boosted are cleared in place first (the lengths stay), unless
// TEST_ONLY_log_private_payloads is on. REQUIRES: call.mu is held.
void runHooksLocked(Call& call, hookEvent event, Payload* payload);

// The hooks that start-up installs, in this order behind the binary log's.
void talvexRPCHook(hookEvent event, Call& call, Payload& payload);
void monitorsHook(hookEvent event, Call& call, Payload& payload);
void skiroHook(hookEvent event, Call& call, Payload& payload);
void rpczHook(hookEvent event, Call& call, Payload& payload);
void requestzHook(hookEvent event, Call& call, Payload& payload);

// What rpczHook files for `event`: the key ("S" at hookClientFinished, "R" at hookServerFinished,
// the peer being the remote address, or the remote peer's unauthenticated host when the call has
// none) and the one call's figures; nothing at other events, for a call without a request header
// and for an empty service name.
struct rpczSample {
  observability::stats::rpcstats::KeyView key;  // views of the call's texts
  observability::stats::rpcstats::Stat stat;
};
std::optional<rpczSample> rpczSampleOf(hookEvent event, const Call& call);

// The request traces' payload-size hook: (rpc_max_proto_print_length, limited).
PayloadLimit requestzSizeHook(const MethodDesc* md, const StreamDesc* sd, int entryType);

}  // namespace rpc
