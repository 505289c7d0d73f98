#include "rpc/client/client_wait.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/exectrace/exectrace.h"
#include "base/flag/parse.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/timer/timer.h"
#include "rpc/call/call.h"
#include "rpc/client/client_channel.h"
#include "rpc/client/client_start.h"
#include "rpc/conn/netaddrconn.h"
#include "rpc/core/options.h"
#include "rpc/observability/subsetting/timeutil/backoff.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc {
namespace {

using namespace std::chrono_literals;

constexpr base::Duration kResendMin = 100ms;
constexpr base::Duration kResendMax = 1s;
constexpr int kUndelayedResends = 10;

base::status::Status rpcStatus(rpcstatus::Code code, std::string message) {
  return base::status::Status(rpcstatus::RPCSpace(), code, std::move(message));
}

netAddrConn* currentBackend(const Call& call) {
  std::lock_guard lock(call.mu);
  return call.nc;
}

// Sends the call (again); a failure becomes an error event from the call's backend.
void send(Call& call, const callSteps& steps) {
  base::status::Status st = steps.send();
  if (st.is_null()) return;
  callEvent ev;
  ev.kind = 2;
  ev.nc = currentBackend(call);
  ev.status = std::move(st);
  call.event_queue.Push(std::move(ev));
}

// The resend that follows an error event, when the call may go on: its delay (none for at once).
std::optional<base::Duration> resendDelay(Call& call, ClientConn& cc, const callEvent& ev, int& attempt) {
  bool receivedBytes;
  {
    std::lock_guard lock(call.mu);
    receivedBytes = call.wire_in_bytes > 0;
  }
  if (call.fail_fast || receivedBytes || !temporaryStatus(ev.status)) return std::nullopt;
  if (!cc.lock()) return std::nullopt;  // closing
  cc.unlock();

  ++attempt;
  std::pair<base::Duration, bool> delay;
  std::optional<base::Duration> noticeBackoff;
  if (RuntimeOptions().opt_in_client_connection_failure_status.Load() && ev.nc != nullptr &&
      ev.nc->isConnectionFailureStatus()) {
    noticeBackoff = ev.nc->connectionFailureBackoff();
  }
  if (noticeBackoff) {
    if (auto v = base::log::V(2)) v.Infof("Connection Failure Status received, backoff %v", base::flag::FormatDuration(*noticeBackoff));
    delay = delayResendForConnectionFailureStatus(attempt, *noticeBackoff);
  } else {
    delay = delayResend(attempt);
  }
  if (!delay.second) return base::Duration(0);
  const std::string line = base::Sprintf("tight resend loop for %s: sleeping %s before resend number %d, last error: %v",
                                         call.String(), base::flag::FormatDuration(delay.first), attempt, call.Err());
  if (cc.lock()) {
    cc.eventTrace(line);
    cc.unlock();
  }
  return delay.first;
}

// Ends the call on its cancel event: a cancel request to its backend, then the cancel status.
void processCancel(Call& call, const callSteps& steps, const base::status::Status& st) {
  if (auto v = base::log::V(2)) v.Infof("%v: processCancelRequest(%s)", call.String(), rpcstatus::CodeString(st.code()));
  base::exectrace::Log(call.call_context, "status", "cancelled");
  MessagePtr m;
  RPC_Request hdr;
  {
    std::lock_guard lock(call.mu);
    m = call.newMessage();
    hdr.set_type(RPC_Request::CANCEL_REQUEST);
    hdr.set_id(call.id);
    fillTraceInfo(hdr, call);
    fillTalvexInfo(hdr, call.talvex().get());
  }
  base::exectrace::Log(call.call_context, "sendCancel", "");
  steps.sendCancel(std::move(m), hdr);
  std::lock_guard lock(call.mu);
  (void)call.setStatusLocked(st.code(), st.message());
}

}  // namespace

base::status::Status contextStatus(const base::Error& err) {
  if (base::Is(err, base::kErrDeadlineExceeded)) return rpcStatus(rpcstatus::kDeadlineExceeded, err.message());
  if (base::Is(err, base::kErrCanceled)) return rpcStatus(rpcstatus::kCancelled, err.message());
  return rpcStatus(rpcstatus::kError, err.message());
}

void watchParentDone(Call& call) {
  const base::Context* parent = call.parent_context.get();
  if (parent == nullptr) return;
  // The watch runs while the parent ends, so the parent outlives it; the call outlives the watch,
  // which the finishing step stops.
  call.stop_watch_parent = base::AfterDone(call.parent_context, [&call, parent] {
    cancelRequest(call, contextStatus(parent->Err()));
  });
}

void cancelRequest(Call& call, const base::status::Status& status) {
  if (auto v = base::log::V(2)) v.Infof("%v: cancelRequest(%s)", call.String(), rpcstatus::CodeString(status.code()));
  // The first cancellation wins. It is decided on the status slot alone, without the call's lock:
  // the context watch runs this while the finishing call, holding that lock, waits for the watch.
  if (!call.cancelStatus.setFirst(std::make_shared<const base::status::Status>(status))) return;
  callEvent ev;
  ev.kind = kCancelEvent;
  ev.status = status;
  call.event_queue.Push(std::move(ev));
  if (auto* cc = dynamic_cast<ClientConn*>(call.client)) {
    cc->wakeWaiters();
  } else {
    base::log::Errorf("%v: BUG: call.client is nil in cancelRequest", call.String());
  }
}

std::pair<base::Duration, bool> delayResend(int attempt) {
  if (attempt <= kUndelayedResends) return {base::Duration(0), false};
  const int steps = RuntimeOptions().client_enable_progressive_backoff_fix.Load() ? attempt - kUndelayedResends : attempt;
  return {observability::subsetting::timeutil::Backoff(kResendMin, kResendMax, steps), true};
}

std::pair<base::Duration, bool> delayResendForConnectionFailureStatus(int /*attempt*/, base::Duration backoff) {
  return {backoff, true};
}

bool temporaryStatus(const base::status::Status& status) {
  if (status.is_null() || status.space() != rpcstatus::RPCSpace()) return false;
  return rpcstatus::IsTemporaryError(status.Err());
}

namespace {

// Where a delayed resend's timer puts its retry event. The timer may fire after the call has
// ended, so it reaches the call's queue only through this, which the wait empties as it returns.
struct retryTarget {
  std::mutex mu;
  eventQueue* queue = nullptr;  // guarded by mu; none once the wait has returned
};

// A response for a bidirectional stream, handled as it arrives on the reader's thread while the
// call's task waits with nothing pending: the stream's receiver is then woken by the reader
// itself, not by this task after the reader woke it. Whether the event was taken; one that ends
// the wait becomes kHandledEndEvent, and a response from another backend (or any other event)
// is left to the task.
bool handleOnArrival(Call& call, const callSteps& steps, callEvent& ev) {
  if (ev.kind != 1 || ev.nc != currentBackend(call)) return false;
  if (steps.handleResponse(ev)) return true;
  ev = callEvent();
  ev.kind = kHandledEndEvent;
  return false;
}

bool hasBidiStream(const Call& call) {
  std::lock_guard lock(call.mu);
  return call.bidi_stream != nullptr;
}

}  // namespace

void sendAndWait(Call& call, ClientConn& cc, const callSteps& steps) {
  base::Timer resendTimer;
  std::shared_ptr<retryTarget> retry;  // made with the timer
  const bool onArrival = hasBidiStream(call);
  struct stopTimer {
    Call& call;
    const bool onArrival;
    base::Timer& t;
    std::shared_ptr<retryTarget>& retry;
    ~stopTimer() {
      if (onArrival) call.event_queue.SetArrivalHandler(nullptr);
      t.Stop();
      if (retry == nullptr) return;
      std::lock_guard lock(retry->mu);
      retry->queue = nullptr;
    }
  } stopOnReturn{call, onArrival, resendTimer, retry};
  int attempt = 0;

  if (onArrival) {
    call.event_queue.SetArrivalHandler([&call, &steps](callEvent& ev) { return handleOnArrival(call, steps, ev); });
  }
  send(call, steps);
  for (;;) {
    callEvent ev = call.event_queue.Pop();
    switch (ev.kind) {
      case 1:
      case 2: {
        netAddrConn* nc = currentBackend(call);
        if (ev.nc != nc) {
          if (auto v = base::log::V(2)) {
            v.Infof("%s: unexpected response from %s (want %s)", call.String(), netAddrConnString(ev.nc),
                    netAddrConnString(nc));
          }
          continue;  // a response's frame message goes back to its pool with the event
        }
        if (ev.kind == 1) {
          if (!steps.handleResponse(ev)) return;
          continue;
        }
        cc.handleCallError(call, ev.status);
        std::optional<base::Duration> delay = resendDelay(call, cc, ev, attempt);
        if (!delay) return;
        if (*delay == base::Duration(0)) {
          send(call, steps);
        } else if (retry == nullptr) {
          retry = std::make_shared<retryTarget>();
          retry->queue = &call.event_queue;
          resendTimer = base::AfterFunc(callClock(call), *delay, [target = retry] {
            std::lock_guard lock(target->mu);
            if (target->queue == nullptr) return;
            callEvent ev;
            ev.kind = kRetryEvent;
            target->queue->Push(std::move(ev));
          });
        } else {
          resendTimer.Reset(*delay);
        }
        continue;
      }
      case kRetryEvent:
        base::exectrace::Log(call.call_context, "retry", "");
        send(call, steps);
        continue;
      case kCancelEvent:
        processCancel(call, steps, ev.status);
        return;
      case kHandledEndEvent:
        return;
      default:
        base::log::Errorf("unexpected control message type %d", ev.kind);
        continue;
    }
  }
}

}  // namespace rpc
