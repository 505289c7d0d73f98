// The finishing work of a client call, run by its waiting task on every way out once the start
// hooks have run: the security upgrade a server asked for, the call's span, context and finish
// hooks, the receive data the interceptors are shown, the debug-log record of the response,
// the release of the call's data and the call options' `after` steps.
#pragma once

#include <optional>
#include <utility>

#include "rpc/call/call_option.h"
#include "rpc/client/client_intercept.h"
#include "rpc/core/service_desc.h"

namespace rpc {

class Call;

// Finishes `call` (see above); takes the call's lock, and runs each option's `after` without it,
// in order. The receive data when a receive hook is registered (by the process or on the call's
// channel), which then own the call's request and reply; otherwise none, and the call's
// release drops them.
std::optional<receiveData> finishUsing(Call& call, const CallOptions& options);

// Logs the response (when the call has a reply) and the call's metadata on the debug-log span of
// the call's span; failures are logged through the shared debug-log limiter.
// REQUIRES: call.mu is held and the call's span has a debug-log span.
void logMirethOnRecv(Call& call);

// For a status that carries the needs-better-security extension: raises the required level of the
// call's method (or stream) description to the level asked for (2 to 4; any other value reads as
// 1, NONE), an unset level counting as INTEGRITY. The level and whether the description was below
// it; (kUnset, false) without the extension or without a description. Takes the call's lock.
std::pair<SecState, bool> upgradeSecurity(Call& call);

}  // namespace rpc
