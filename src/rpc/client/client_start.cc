/*
 * Turns a freshly made client call into one that is ready to send, or into one that ends with a
 * CLIENT_ERROR status. startUsing runs initOptions before it takes the call's lock, then settles
 * flags, clock and deadline on the call under that lock. The time-out it returns is handed to
 * initReq, which builds the header from those settled fields and stores it in `call.req`. startRPC
 * writes the span's identity and the stats context into that stored header, so it can only follow
 * a successful initReq.
 */
#include "rpc/client/client_start.h"

#include <google/protobuf/message.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/exectrace/exectrace.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/rate/sometimes.h"
#include "base/signal/signal.h"
#include "base/status/proto/message_set.pb.h"
#include "base/timer/timer.h"
#include "debug/mireth/mirethspan/mirethspan.h"
#include "debug/talvex/talvex.h"
#include "debug/trace/sampling.h"
#include "debug/trace/span.h"
#include "rpc/call/call.h"
#include "rpc/call/call_context.h"
#include "rpc/client/client_channel.h"
#include "rpc/client/client_log.h"
#include "rpc/client/client_wait.h"
#include "rpc/hooks/call_hooks.h"
#include "rpc/observability/invoker/talvexrpc/talvexrpc.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "security/originalauthorityforwarding/originalauthorityforwarding.h"

namespace rpc {
namespace {

using namespace std::chrono_literals;
namespace oaf = security::originalauthorityforwarding;

std::shared_ptr<base::rate::Sometimes> newInsecureWarning(std::shared_ptr<const base::Clock> clock) {
  auto s = std::make_shared<base::rate::Sometimes>();
  s->Interval = 300s;
  s->TimeSource = std::move(clock);
  return s;
}

// The slot is allocated once and not freed, so it outlives static destruction. The atomic pointer
// lets the limiter be swapped while calls load it; a call in the middle of a warning keeps the old
// one alive through its own reference.
std::atomic<std::shared_ptr<base::rate::Sometimes>>& insecureWarningSlot() {
  static auto* slot = new std::atomic<std::shared_ptr<base::rate::Sometimes>>(newInsecureWarning(nullptr));
  return *slot;
}

// Goes by the presence bit alone, not by the value of a stream type.
bool streamsResponses(const MethodDesc& md) { return (md.optional_fields & MethodDesc::kHasStreamType) != 0; }

// The call's time-out from its context's deadline, the channel's default or the description's.
base::Duration settleTimeout(const Call& call, const RpcDesc& desc) {
  // A deadline at or before the start is raised to 1 ns, because 0 means no time-out to the
  // callers. A deadline 1 s in the past gives max(-1 s, 1 ns) = 1 ns.
  if (std::optional<base::TimePoint> deadline = call.ctx->Deadline()) {
    return std::max<base::Duration>(*deadline - call.start, 1ns);
  }
  // A client that is not a ClientConn, or a channel time-out of 0, falls through to the
  // description.
  if (const auto* cc = dynamic_cast<const ClientConn*>(call.client); cc != nullptr && cc->timeout() > 0ns) {
    return cc->timeout();
  }
  if (auto [timeout, given] = desc.timeout(); given && timeout > 0ns) return timeout;
  return 0ns;
}

}  // namespace

std::shared_ptr<const base::Clock> callClock(const Call& call) {
  return call.parent_context != nullptr ? call.parent_context->clock() : base::RealClock();
}

void SetInsecureChannelWarningClockForTest(std::shared_ptr<const base::Clock> clock) {
  insecureWarningSlot().store(newInsecureWarning(std::move(clock)));
}

void callClientInit(Call& call, base::ContextPtr ctx) {
  // Copies `ctx` here because the next line moves it away.
  call.parent_context = ctx;
  NewCallContext(call, std::move(ctx));
}

base::Error initOptions(Call& call, const CallOptions& options) {
  // fetch_add returns the count before the addition: the first use gives 0 + 1 = 1 and passes, the
  // second 1 + 1 = 2 and is fatal. The count stays raised when an option fails, so a refused call
  // cannot be started again either.
  if (call.atomicUseCount.fetch_add(1) + 1 > 1) {
    base::log::Fatalf("rpc: do not reuse rpc.Calls; use a new Call each time: %+v", call.String());
  }
  base::Error err;
  // Defaults run first, so a call's own option sees, and can override, what the channel's set. The
  // inner break leaves one list only; the check after it keeps the second list from running.
  for (const CallOptions* list : {&call.client->defaultCallOpts(), &options}) {
    for (const CallOptionPtr& option : *list) {
      if ((err = option->before(call))) break;
    }
    if (err) break;
  }
  // Runs after the options, so it sees the extensions as they left them.
  if (!err && call.authority) err = call.authority(call.parent_context, call.req_ext.get(), call.encrypted_req_ext.get());
  if (!err) err = copyContextValuesIntoCall(call.parent_context, call);
  if (err) return call.setStatus(rpcstatus::kClientError, err.message());

  const auto source = static_cast<oaf::AuthoritySource>(call.security_stats ? call.security_stats->Source : 0);
  const bool secure = !call.client->securityProtocol().empty();
  // Ownership of the extensions passes through MaybeForward and its result replaces them, so the
  // raw pointer given to the augment step must be taken after this assignment.
  call.encrypted_req_ext = oaf::MaybeForward(
      call.parent_context, std::move(call.encrypted_req_ext), source, call.service, call.method_name,
      [&call] { return call.incomingEndpointRPCInfo(); }, secure);
  oaf::MaybeAugmentOriginalAuthority(call.parent_context, call.encrypted_req_ext.get(), source, call.service,
                                     call.method_name);
  return {};
}

base::Result<base::Duration> startUsing(Call& call, std::unique_ptr<google::protobuf::Message> request,
                                        const google::protobuf::Message* streamPrototype,
                                        std::unique_ptr<google::protobuf::Message> reply,
                                        const CallOptions& options) {
  if (auto v = base::log::V(2)) v.Infof("%v: startUsing(/%s.%s)", call.String(), call.service, call.method_name);
  if (base::Error err = initOptions(call, options)) return std::unexpected(err);

  // initOptions reports errors through setStatus; from here on the lock is held and errors go
  // through setStatusLocked.
  std::lock_guard lock(call.mu);
  if (call.used) base::log::Fatalf("rpc: Call structure already in use: %+v", call.String());
  call.used = true;
  const RpcDesc* desc = nullptr;
  // A stream description wins when both are set, and is not checked against the prototype.
  if (call.sd != nullptr) {
    desc = call.sd;
    call.multiple_responses = true;
  } else if (call.md != nullptr) {
    desc = call.md;
    const auto refuse = [&call](std::string_view why) {
      return std::unexpected(
          call.setStatusLocked(rpcstatus::kClientError, "method /" + call.service + "." + call.method_name + " " + std::string(why)));
    };
    // These checks come before the request and reply are stored: a refused call stays marked used
    // but keeps neither message and gets no start time.
    if (streamsResponses(*call.md) && streamPrototype == nullptr) return refuse("requires streaming");
    if (!streamsResponses(*call.md) && streamPrototype != nullptr) return refuse("cannot stream");
    call.multiple_responses = streamsResponses(*call.md);
  } else {
    base::log::Fatal("rpc: call.md and call.sd are both nil");
  }

  // The start time and the deadline timer share this clock, so a fake clock moves both together.
  const std::shared_ptr<const base::Clock> clock = callClock(call);
  call.reply = std::move(reply);
  call.args = std::move(request);
  call.start = clock->Now();

  call.fail_fast = call.user_fail_fast != FailFastOption::kUnset ? call.user_fail_fast != FailFastOption::kOff
                                                                 : desc->failFast() == FailFastOption::kOn;

  // The comparisons need SecState values to rise with strength. On a secure channel a kIntegrity
  // method ends up signed but not encrypted.
  const SecState level = desc->secState();
  const bool secure = !call.client->securityProtocol().empty();
  call.signed_ = level >= SecState::kIntegrity || secure || call.force_encrypt;
  call.encrypted = level >= SecState::kPrivacyAndIntegrity || call.force_encrypt;
  if (!secure) {
    if (auto v = base::log::V(2)) v.Infof("using insecure channel for %v", call.Method());
    if (level >= SecState::kPrivacyAndIntegrity) {
      // One limiter serves all calls, so a warning for one method also holds back those for others
      // within the interval.
      insecureWarningSlot().load()->Do([&] {
        base::log::Warningf("using insecure channel for %v, which requires %s: sent without integrity or privacy",
                            call.Method(), SecStateText(level));
      });
    }
    // Overrides even force_encrypt. initReq relies on the cleared `signed_` to refuse encrypted
    // extensions.
    call.signed_ = false;
    call.encrypted = false;
  }
  call.wire_security_level = call.encrypted ? SecurityLevel::kPrivacy
                             : call.signed_ ? SecurityLevel::kIntegrity
                                            : SecurityLevel::kNone;
  call.privacy_boosted = false;

  if (call.parent_span == nullptr) call.parent_span = debug::trace::SpanFromContext(call.parent_context);
  // Must precede settleTimeout, which reads the deadline from the call's own context.
  if (call.parent_context != nullptr) {
    if (std::optional<base::TimePoint> deadline = call.parent_context->Deadline()) call.ctx->SetDeadline(*deadline);
  }
  if (auto [handle, found] = observability::invoker::talvexrpc::FromContext(call.parent_context); found) {
    call.set_talvex(std::move(handle));
  }

  if (call.md != nullptr && streamsResponses(*call.md)) {
    call.streaming = true;
    // Keeps the caller's raw pointer, so the prototype must live as long as the call uses it.
    call.inter = streamPrototype;
    call.stream_queue = std::make_shared<protoMessageQueue>();
  }

  const base::Duration timeout = settleTimeout(call, *desc);
  const std::optional<base::TimePoint> contextDeadline = call.ctx->Deadline();
  // A time-out taken from the context gives start + timeout equal to the context's deadline, or
  // later after the 1 ns clamp, so no second timer is set for it.
  if (timeout > 0ns && (!contextDeadline || call.start + timeout < *contextDeadline)) {
    call.ctx->SetDeadline(call.start + timeout);
    call.deadline_done = std::make_shared<base::Signal>();
    // The callback holds a raw pointer, so the call must outlive it or stop the timer first.
    // Cancelling comes before Close, so whoever waits on `deadline_done` finds the call already
    // cancelled.
    base::Timer timer = base::AfterFunc(clock, timeout, [c = &call, done = call.deadline_done] {
      if (auto v = base::log::V(2)) v.Infof("rpc: %s timeout expired", c->String());
      cancelRequest(*c, base::status::Status(rpcstatus::RPCSpace(), rpcstatus::kDeadlineExceeded, ""));
      done->Close();
    });
    call.deadline_timer = [timer] { return timer.Stop(); };
  }
  return timeout;
}

// The header is built in a local and stored last, so an error leaves `call.req` as it was.
base::Error initReq(Call& call, base::Duration timeout) {
  RequestHeaderPtr req = newRequestHeader();
  std::string& method = *req->mutable_method();
  method.reserve(2 + call.service.size() + call.method_name.size());
  method.append("/").append(call.service).append(".").append(call.method_name);
  if (call.encrypted_req_ext != nullptr) {
    if (!call.signed_) return call.setStatus(rpcstatus::kClientError, "cannot use encrypted extensions on insecure channel");
    if (!call.encrypted_req_ext->SerializeToString(req->mutable_encrypted_extensions())) {
      return call.setStatus(rpcstatus::kClientError,
                            base::Sprintf("marshal EncryptedReqExt: %v",
                                          "missing required fields: " + call.encrypted_req_ext->InitializationErrorString()));
    }
  }
  // Copied, not moved: the call keeps its own set, and even an empty one marks the header's field
  // present.
  if (call.req_ext != nullptr) *req->mutable_request_extensions() = *call.req_ext;
  if (call.md != nullptr) {
    if (call.md->duplicate_suppression) req->set_suppress_dups(true);
    if (streamsResponses(*call.md)) req->set_streaming(true);
  }
  if (timeout > 0ns) {
    // Whole seconds and the remainder are converted apart: 2500 ms gives 2 + 500000000 / 1e9 =
    // 2.5. The divisor needs Duration to count nanoseconds.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    req->set_deadline(static_cast<double>(whole.count()) + static_cast<double>((timeout - whole).count()) / 1e9);
  }
  std::lock_guard lock(call.mu);
  call.req = std::move(req);
  return {};
}

void startRPC(Call& call) {
  std::lock_guard lock(call.mu);
  std::string name;
  name.reserve(6 + call.service.size() + call.method_name.size());
  name.append("Sent.").append(call.service).append(".").append(call.method_name);
  // The id and the trace fields below are read from the span, so it must be started first.
  call.span.Start(call.parent_span, debug::trace::kSpanClient, std::move(name));
  call.span_started = true;
  call.id = call.span.ID;
  call.req->set_id(call.id);
  if (base::exectrace::IsEnabled()) {
    base::exectrace::Log(call.call_context, "trace", base::Sprintf("%x", call.span.TraceID));
    base::exectrace::Log(call.call_context, "span", base::Sprintf("%x", call.span.ID));
    base::exectrace::Log(call.call_context, "parent", base::Sprintf("%x", call.span.ParentID));
  }
  fillTraceInfo(*call.req, call);
  fillTalvexInfo(*call.req, call.talvex().get());
  if (call.scheduling_hash != 0) call.req->set_scheduling_hash(call.scheduling_hash);
  // Hooks run with the lock held and see the completed header.
  runHooksLocked(call, hookClientStart, nullptr);
  // Stored last, so a reader that sees 1 also finds the id, span and header set.
  call.atomicStarted.store(1);
}

void fillTraceInfo(RPC_Request& hdr, const Call& call) {
  const debug::trace::Span& span = call.span;
  if (span.Mask != 0) hdr.set_trace_mask(span.Mask);
  hdr.set_global_id(span.TraceID);
  RPC_TracedRequest* traced = hdr.mutable_traced_info();
  traced->set_parent_span_id(span.ParentID);
  traced->set_initiator_id(span.InitiatorID);
  // The test keeps a probability of 0 from being divided by; 0.25 is sent as 4.
  if (span.SamplingProbability > 0) traced->set_inverse_sampling_probability(1 / span.SamplingProbability);
  const std::shared_ptr<const debug::mireth::mirethspan::Span>& debugLog = span.GetMirethSpan();
  if ((span.Mask & debug::trace::kMaskDebugLog) == 0 || debugLog == nullptr) return;
  std::unique_ptr<proto2::bridge::MessageSet> sideChannel;
  if (hdr.has_request_extensions()) {
    // Moves the set out because AddToSideChannel works on an owned pointer, null when the header
    // has no extensions. The header's field is then stale until it is refilled or cleared below,
    // also after a failure.
    sideChannel = std::make_unique<proto2::bridge::MessageSet>(std::move(*hdr.mutable_request_extensions()));
  }
  if (base::Error err = debugLog->AddToSideChannel(sideChannel)) {
    logDebugLogFailure(base::Sprintf("failed to write MirethSpan to sidechannel: %v", err));
  }
  if (sideChannel != nullptr) {
    *hdr.mutable_request_extensions() = std::move(*sideChannel);
  } else {
    hdr.clear_request_extensions();
  }
  if (call.args == nullptr) return;
  if (base::Error err = debugLog->LogRPCRequest("/" + call.service + "." + call.method_name, *call.args)) {
    logDebugLogFailure(base::Sprintf("failed to log RPC request to Mireth: %v", err));
  }
}

void fillTalvexInfo(RPC_Request& hdr, const debug::talvex::Handle* handle) {
  if (handle == nullptr) return;
  // Copies the context, so later changes to the header leave the handle's shared object alone.
  if (std::shared_ptr<const TalvexContext> wire = handle->Proto()) *hdr.mutable_talvex_context() = *wire;
  if (std::optional<std::int32_t> criticality = handle->InternalCriticalityFromTags()) hdr.set_criticality(*criticality);
}

}  // namespace rpc
