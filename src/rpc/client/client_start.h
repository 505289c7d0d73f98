// The start of a client call: the options run, the call taken into use with its descriptions,
// fail-fast, security level, deadline and stats tags settled, the request header built, and the
// call's span started with hook event 0.
//
// The client call path (client.h) runs these steps in this order on the caller's thread, before
// the call is handed to any other task; only the deadline timer that startUsing sets runs
// elsewhere (it cancels the call through cancelRequest, client_wait.h). Each step REQUIRES that
// the call was made for a client channel (`client` set) and given its own context
// (callClientInit).
#pragma once

#include <memory>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "rpc/call/call_option.h"

namespace debug::talvex {
class Handle;
}  // namespace debug::talvex
namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace rpc {

class Call;
class RPC_Request;

// Makes `ctx` the call's parent context and gives the call its own context (call_context.h).
void callClientInit(Call& call, base::ContextPtr ctx);

// Counts the use (a second one ends the process), runs each option's `before` in order, the
// call's authority check and the import of the parent context's values; the first error becomes
// the call's status, CLIENT_ERROR with the error's text, and is returned. Then forwards the
// caller's original authority in the encrypted request extensions.
base::Error initOptions(Call& call, const CallOptions& options);

// initOptions, then takes the call into use: checks the descriptions against the stream
// prototype ("requires streaming", "cannot stream"), makes the event queue, keeps the request
// and the message the reply is decoded into, sets the start time, fail-fast and the security flags, takes
// the parent's span, deadline and stats tags, and settles the time-out: the time left until the
// context's deadline, else the channel's, else the description's, else 0 (none). When the
// time-out ends the call earlier than the context would, the call gets that deadline and a
// timer that cancels it with DEADLINE_EXCEEDED. The time-out, or the call's error.
// REQUIRES: `call.md` or `call.sd` is set (else the process ends); a reply for a unary method.
base::Result<base::Duration> startUsing(Call& call, std::unique_ptr<google::protobuf::Message> request,
                                        const google::protobuf::Message* streamPrototype,
                                        std::unique_ptr<google::protobuf::Message> reply,
                                        const CallOptions& options);

// Builds the call's request header: method, encrypted and plain request extensions, duplicate
// suppression, streaming and, for a time-out above 0, its deadline in seconds. Encrypted
// extensions on an unsigned call fail with CLIENT_ERROR "cannot use encrypted extensions on
// insecure channel".
base::Error initReq(Call& call, base::Duration timeout);

// Starts the call's span as a child of its parent's, gives the call and its header the span's
// id, fills the trace and stats-tag fields and the scheduling hash, runs hook event 0 and marks
// the call started. Takes the call's lock.
void startRPC(Call& call);

// The tracing fields of `hdr` from the call's span: mask, trace id and the traced-request
// record (parent, initiator, inverse sampling probability). A span whose mask asks for its
// debug-log span (0x4000) and that has one puts it into the header's request extensions and logs
// the request on it; failures are logged, rate-limited.
void fillTraceInfo(RPC_Request& hdr, const Call& call);
// The stats context and, when the tags name one, the criticality; nothing without a handle.
void fillTalvexInfo(RPC_Request& hdr, const debug::talvex::Handle* handle);

// The clock of the call's deadline and resend timers: the parent context's.
std::shared_ptr<const base::Clock> callClock(const Call& call);

// The WARNING that a method asking for privacy goes out on an insecure channel is written once
// per 300 s; this starts that limiter afresh on `clock`.
void SetInsecureChannelWarningClockForTest(std::shared_ptr<const base::Clock> clock);

}  // namespace rpc
