// How a started client call waits: its event queue is popped by the caller's own task until an
// event ends the call, sends that failed temporarily are made again (at once for the first ten,
// then after a growing delay), and the end of the caller's context or of the call's own deadline
// cancels the call, with a cancel request to the backend it is on.
//
// cancelRequest may be called from any thread (the context watch, the deadline timer); the wait
// loop runs on the caller's task only, which alone pops the call's queue.
#pragma once

#include <functional>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "base/status/status.h"
#include "rpc/wire/message.h"

namespace rpc {

class Call;
class ClientConn;
class RPC_Request;
struct callEvent;

// Kinds of callEvent that the call path itself pushes.
inline constexpr int kRetryEvent = 3;   // the resend timer fired
inline constexpr int kCancelEvent = 4;  // cancelRequest, with its status
inline constexpr int kHandledEndEvent = 5;  // a response handled as it arrived ended the call

// The status a call ends with when `err`, its context's error, ended the context: RPC
// DEADLINE_EXCEEDED for the deadline, CANCELLED for a cancellation, ERROR for any other error,
// each with the error's text.
base::status::Status contextStatus(const base::Error& err);

// Cancels the call with `status` when the parent context ends: at once when it already has,
// else by a watch whose stop operation becomes `stop_watch_parent`.
void watchParentDone(Call& call);

// Records the first cancellation of the call (later ones do nothing), pushes a cancel event and
// wakes the channel's calls that wait for a backend. Any thread that does not hold the call's
// lock; it takes none of the call's locks, so a finishing call may wait for it, and then the
// channel's lock.
void cancelRequest(Call& call, const base::status::Status& status);

// The delay before resend number `attempt` (from 1): none for the first ten; then the back-off
// from 100 ms to 1 s (factor 1.3, jitter 0.4) for `attempt` steps, or `attempt` - 10 with
// rpc_client_enable_progressive_backoff_fix. (delay, whether to delay).
std::pair<base::Duration, bool> delayResend(int attempt);
// The delay a server's connection-failure notice asks for: `backoff` as the backend kept it
// (connectionFailureBackoff, notice_backoff.h). Always delays.
std::pair<base::Duration, bool> delayResendForConnectionFailureStatus(int attempt, base::Duration backoff);

// Whether a send that failed with `status` may be made again: RPC codes 3, 5, 7, 8, 10, 17 and
// from 30 on; a status of another space, or none, is final.
bool temporaryStatus(const base::status::Status& status);

// What the wait loop asks of the sending half of the call path, for the one call it waits for.
struct callSteps {
  // Puts the call on a backend and writes it; the failure's status, or a null one.
  std::function<base::status::Status()> send;
  // Handles a response event from the call's backend; whether to keep waiting. For a call with
  // a bidirectional stream it may run on the connection's reader (see sendAndWait).
  std::function<bool(callEvent&)> handleResponse;
  // Writes the cancel header `hdr` in frame message `m` on the call's backend, if it has one.
  std::function<void(MessagePtr m, RPC_Request& hdr)> sendCancel;
};

// Sends the call, then pops its events until one ends it: a response that `handleResponse`
// finishes, an error that allows no resend (fail-fast, bytes received, a final status, the
// channel closing) or a cancellation. The resend timer is stopped on the way out. For a call
// with a bidirectional stream, a response from the call's backend that arrives while the wait
// has nothing pending is handled by `handleResponse` on the pushing thread (the connection's
// reader), one at a time and in order with the call's other events.
void sendAndWait(Call& call, ClientConn& cc, const callSteps& steps);

}  // namespace rpc
