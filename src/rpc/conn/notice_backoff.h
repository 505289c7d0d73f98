// The wait that a server's connection-failure notice asks of a client before it tries the server
// again, as the redial of the backend and the resend of the calls on it both honour it. Pure.
#pragma once

#include <optional>

#include "base/clock.h"

namespace rpc {

class ConnectionFailureStatus;

// The wait the notice's `backoff` asks for. None when it gives none or a negative one: the
// normal back-off applies then. Whole seconds, within [0 s, 300 s] before they become a
// duration, so that no value overflows; a wait under one second is honoured, but never shorter
// than the normal back-offs' minimum of 100 ms, so that a peer cannot make the client redial in
// a tight loop.
std::optional<base::Duration> connectionFailureBackoff(const ConnectionFailureStatus& notice);

}  // namespace rpc
