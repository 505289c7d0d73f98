/*
 * Reports the life of an RPC call to monitoring: each event raised on a call goes, in registration
 * order, to the hooks, which feed monitors, traces, statistics and a call recorder. runHooks takes
 * the call's mutex and runHooksLocked relies on the caller holding it; private message content is
 * removed before the first hook runs. The tracing hooks share call.trace and the call's trace_*
 * fields: they update single facts there and hand the whole group to the trace, so facts set by
 * earlier events are kept.
 */
#include "rpc/hooks/call_hooks.h"

#include <chrono>
#include <mutex>
#include <string>
#include <utility>

#include "debug/trace/span.h"
#include "privacy/monitoringdata/monitoringdata.h"
#include "rpc/call/call.h"
#include "rpc/call/call_info.h"
#include "rpc/call/call_stream.h"
#include "rpc/core/options.h"
#include "rpc/hooks/call_monitors.h"
#include "rpc/hooks/monitoring.h"
#include "rpc/observability/stats/rpcstats/manager.h"
#include "rpc/observability/trace/rpctrace/rpctrace.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/wire/wire_status.h"

namespace rpc {
namespace {

namespace rpctrace = observability::trace::rpctrace;
namespace rpcstats = observability::stats::rpcstats;
using privacy::monitoringdata::RpcMessageView;

// Allocated on first use and never freed, so the list stays valid even while static objects are
// being destroyed at exit.
std::vector<callHook>& Hooks() {
  static auto* hooks = new std::vector<callHook>();
  return *hooks;
}

// An open bidi stream decides first; the method descriptor is consulted only without one, and a
// call with neither mark is "unary".
std::string RPCType(const Call& call) {
  if (call.bidi_stream != nullptr) return call.bidi_stream->legacyStreamWireFormat() ? "legacy" : "bidistreaming";
  if (call.md != nullptr && (call.md->optional_fields & MethodDesc::kHasStreamType) != 0) return "legacy";
  return "unary";
}

// Also the base of the finish event's info, so a field added here reaches both the start and the
// finish monitors.
ClientMonitorInfo ClientStartInfo(const Call& call) {
  ClientMonitorInfo info;
  info.Service = call.monitoring_name;
  info.Method = call.method_name;
  info.CallInfo = callInfo(call);
  info.Status = call.status;
  return info;
}

ServerMonitorInfo ServerStartInfo(const Call& call) {
  ServerMonitorInfo info;
  info.Service = call.service;
  info.Method = call.method_name;
  info.CallInfo = callInfo(call);
  info.Status = call.status;
  info.ReqExt = call.req_ext;
  info.EncryptedReqExt = call.encrypted_req_ext;
  return info;
}

// Without a request header a null view is passed, leaving the call context as the only source.
PrivacyMonitoringData FromRequest(const Call& call) {
  if (call.req == nullptr) return privacy::monitoringdata::FromRequest(call.call_context, nullptr);
  const RpcMessageView view = RpcMessageView::Of(*call.req);
  return privacy::monitoringdata::FromRequest(call.call_context, &view);
}

// Only an explicit kOn counts; any other setting reads as false.
bool FailFast(const Call& call) { return call.user_fail_fast == FailFastOption::kOn; }
bool SuppressDups(const Call& call) { return call.req != nullptr && call.req->suppress_dups(); }

// An address as the call knows it, as text: the trace shows it as it is.
rpctrace::NetAddr AddressText(std::string text) {
  rpctrace::NetAddr addr;
  addr.Name = std::move(text);
  return addr;
}

// The class the statistics count a call's status in: 0 (OK) for none, the RPC table's class for
// the RPC space, and 6 (APP_ERROR) for every other space, code 0 included.
int StatusClass(const base::status::Status& st) {
  constexpr int kAppError = 6;
  if (st.is_null()) return 0;
  // Codes are translated only inside the RPC space, because the same number in another space means
  // something else.
  if (st.SpaceName() != rpcstatus::RPCSpace()->Name()) return kAppError;
  return static_cast<int>(LegacyOfCode(st.code()));
}

// Whichever of requestzHook and skiroHook needs the trace first creates it, and the other then
// adds to the same object.
rpctrace::Trace& EnsureTrace(Call& call) {
  if (call.trace == nullptr) call.trace = std::make_shared<rpctrace::Trace>();
  return *call.trace;
}

// The start time and, when the request header gives one, the deadline.
void SetStartAndDeadline(Call& call) {
  // The caller must have run EnsureTrace, since call.trace is dereferenced below without a check.
  call.trace_lifetime.Start = call.start;
  if (call.req != nullptr && call.req->has_deadline()) {
    // The header gives seconds as a floating-point number: 1.5 becomes 1500000000 ns, and any
    // fraction of a nanosecond is cut off.
    call.trace_lifetime.Deadline = std::chrono::nanoseconds(static_cast<std::int64_t>(call.req->deadline() * 1e9));
  }
  call.trace->SetLifetime(call.trace_lifetime);
}

// A non-null call.client marks the sending side. The known facts are put into the trace before it
// is started, under a family such as "Sent.Search" on the client or "Recv.Search" on the server
// for a service named Search.
void traceRequestStart(Call& call) {
  rpctrace::Trace& trace = EnsureTrace(call);
  const bool client = call.client != nullptr;
  if (client) {
    trace.SetClientInfo({.FailFast = call.fail_fast});
    call.trace_network.Protocol = call.client->protocol();
  }
  call.trace_network.QOS = call.effective_qos;
  trace.SetNetwork(call.trace_network);
  call.trace_auth.Security = call.auth_info != nullptr ? call.auth_info->Protocol() : "none";
  trace.SetAuth(call.trace_auth);
  SetStartAndDeadline(call);
  // The family text is only read by Start: a buffer of this thread's, which keeps its room, holds it.
  thread_local std::string family;
  family.assign(client ? "Sent." : "Recv.").append(call.service);
  trace.Start(call.call_context, family, call.method_name);
}

// Records `payload` as a message of `type` (unless it is control only or the type is unknown),
// then refreshes the security and network facts.
void tracePayload(Call& call, const Payload& payload, const google::protobuf::Message* type) {
  if (call.trace == nullptr) return;  // a server event for a call whose request was never traced
  rpctrace::Trace& trace = *call.trace;
  if (!payload.PureControlMessage && type != nullptr) trace.RecordPayload(payload, type);
  call.trace_auth.PrivacyBoosted = call.privacy_boosted;
  // Without auth info the value set at the start of the request stays, "none" included.
  if (call.auth_info != nullptr) call.trace_auth.Security = call.auth_info->Protocol();
  trace.SetAuth(call.trace_auth);
  // An empty address must not overwrite one recorded by an earlier event.
  if (!call.remote_addr.empty()) call.trace_network.RemoteAddr = AddressText(call.remote_addr);
  call.trace_network.Peer = call.remote_peer;
  call.trace_network.QOS = call.effective_qos;
  if (call.client != nullptr) call.trace_network.Protocol = call.client->protocol();
  trace.SetNetwork(call.trace_network);
}

// The method descriptor takes precedence over the stream descriptor. With neither, the type is
// null and tracePayload refreshes the facts without recording a message.
void traceRequestPayload(Call& call, const Payload& payload) {
  const google::protobuf::Message* type = call.md != nullptr   ? call.md->argument_type
                                          : call.sd != nullptr ? call.sd->client_message_type
                                                               : nullptr;
  tracePayload(call, payload, type);
}

// `streamMessage` matters only with a method descriptor, where it picks the stream type over the
// final result type. A stream descriptor has one response type, replaced by the legacy mixed one
// when its bit is set.
void traceResponse(Call& call, const Payload& payload, bool streamMessage) {
  const google::protobuf::Message* type = nullptr;
  if (call.md != nullptr) {
    type = streamMessage ? call.md->stream_type : call.md->result_type;
  } else if (call.sd != nullptr) {
    type = (call.sd->optional_fields & StreamDesc::kHasLegacyMixedResultType) != 0 ? call.sd->legacy_mixed_result_type
                                                                                   : call.sd->server_message_type;
  }
  tracePayload(call, payload, type);
}

}  // namespace

// One object shared by all calls whose events carry no payload, so a hook must leave it unchanged.
Payload& emptyPayload() {
  static auto* empty = new Payload();
  return *empty;
}

// The list has no lock of its own, so registration must be over before calls start to run hooks.
void AppendCallHook(callHook hook) { Hooks().push_back(hook); }
const std::vector<callHook>& callHooks() { return Hooks(); }

// Holds call.mu until the last hook returns, so a slow hook delays whoever else waits for this
// call's mutex.
void runHooks(Call& call, hookEvent event, Payload* payload) {
  std::lock_guard lock(call.mu);
  runHooksLocked(call, event, payload);
}

// The caller must already hold call.mu.
void runHooksLocked(Call& call, hookEvent event, Payload* payload) {
  if (payload == nullptr) {
    payload = &emptyPayload();
  } else if (payload->Pay.has_value() && call.encrypted && !call.privacy_boosted &&
             !RuntimeOptions().test_only_log_private_payloads.Load()) {
    // An encrypted call's message is private unless it was privacy boosted or the test option
    // allows logging. The reset acts on the caller's own Payload, so the content is gone for the
    // caller too, not just for the hooks.
    payload->Pay.reset();
  }
  for (callHook hook : Hooks()) hook(event, call, *payload);
}

// Handles the two finish events and the arrival of a server request. The record callback gates all
// of them: without it, the server start callback is not called either.
void talvexRPCHook(hookEvent event, Call& call, Payload&) {
  if (!monitoringEnabled() || !talvexRecordCall()) return;
  if (event != hookClientFinished && event != hookServerRequestReceived && event != hookServerFinished) return;
  talvexCallRecord record;
  record.CallInfo = callInfo(call);
  record.RemotePeer = call.remote_peer;
  // An unsigned call reports SSL_NONE whatever `encrypted` says; encryption is looked at only once
  // signed_ is set.
  record.SecurityLevel = !call.signed_ ? "SSL_NONE" : call.encrypted ? "SSL_PRIVACY_AND_INTEGRITY" : "SSL_INTEGRITY";
  record.Status = call.status;
  record.Service = call.service;
  record.Method = call.method_name;
  record.RequestPayloadFormat = GetPayloadFormat(call, true);
  if (event == hookServerRequestReceived) {
    if (talvexStartServerCall()) talvexStartServerCall()(call.talvex(), call.id, call);
    return;
  }
  record.ResponsePayloadFormat = GetPayloadFormat(call, false);
  // Only the two finish events get this far, so anything other than hookServerFinished is a client
  // call.
  record.Server = event == hookServerFinished;
  talvexRecordCall()(call.call_context, record);
}

// Each case first asks whether a monitor is registered for its event, which spares calls the cost
// of building an info nobody reads.
void monitorsHook(hookEvent event, Call& call, Payload&) {
  if (!monitoringEnabled()) return;
  switch (event) {
    case hookClientStart:
      if (clientStartMonitored()) runClientStartMonitors(ClientStartInfo(call));
      return;
    case hookClientRequestSent: {
      if (!clientRequestMonitored()) return;
      ClientMonitorInfo info;
      info.PrivacyContextSent = FromRequest(call);
      runClientRequestMonitors(info);
      return;
    }
    case hookClientResponseReceived: {
      if (!clientResponseMonitored()) return;
      ClientResponseMonitorInfo info;
      const RpcMessageView view = RpcMessageView::Of(call.resp);
      info.PrivacyContextReceived = privacy::monitoringdata::FromResponseClient(call.call_context, &view);
      runClientResponseMonitors(info);
      return;
    }
    case hookClientFinished: {
      if (!clientFinishMonitored()) return;
      ClientMonitorInfo info = ClientStartInfo(call);
      info.ReqCompFmt = GetPayloadFormat(call, true);
      info.RespCompFmt = GetPayloadFormat(call, false);
      info.RPCType = RPCType(call);
      info.ReqMessageCounts = call.num_message_send;
      info.RespMessageCounts = call.num_message_recv;
      runClientFinishMonitors(info);
      return;
    }
    case hookServerRequestReceived:
      if (serverStartMonitored()) runServerStartMonitors(call.call_context, ServerStartInfo(call));
      return;
    case hookServerFinished: {
      if (!serverFinishMonitored()) return;
      ServerMonitorInfo info = ServerStartInfo(call);
      // The server mirrors the client: the request is what it received and the response is what it
      // sent, so the two privacy contexts swap their sources.
      info.PrivacyContextReceived = FromRequest(call);
      const RpcMessageView view = RpcMessageView::Of(call.resp);
      info.PrivacyContextSent = privacy::monitoringdata::FromResponseServer(&view);
      info.ReqCompFmt = GetPayloadFormat(call, true);
      info.RespCompFmt = GetPayloadFormat(call, false);
      info.RPCType = RPCType(call);
      info.ReqMessageCounts = call.num_message_send;
      info.RespMessageCounts = call.num_message_recv;
      runServerFinishMonitors(call.call_context, info);
      return;
    }
    // hookStreamMessageReceived and hookServerResponseSent end here, so monitors see message
    // counts at the finish rather than single stream messages.
    default:
      return;
  }
}

void skiroHook(hookEvent event, Call& call, Payload& payload) {
  if (!monitoringEnabled() || !debug::trace::TracingEnabledAnyKind(&call.span)) return;
  // Tested before EnsureTrace so that these two events do not create a trace.
  if (event == hookClientStart || event == hookClientResponseReceived) return;
  rpctrace::Trace& trace = EnsureTrace(call);
  const base::ContextPtr& ctx = call.call_context;
  const std::int32_t reqFmt = GetPayloadFormat(call, true);
  switch (event) {
    case hookClientRequestSent:
    case hookServerRequestReceived:
      SetStartAndDeadline(call);
      call.trace_auth.Encrypted = call.encrypted;
      call.trace_auth.Signed = call.signed_;
      trace.SetAuth(call.trace_auth);
      call.trace_network.QOS = call.effective_qos;
      if (call.conn != nullptr) call.trace_network.LocalAddr = AddressText(call.conn->LocalAddr());
      trace.SetNetwork(call.trace_network);
      // Each compression format is reported from one side's point of view: the client gives the
      // request format on sending and the response format at the finish, while the server gives
      // the response format with its first response.
      if (event == hookClientRequestSent) trace.SkiroCompressionFormat(ctx, reqFmt, true);
      trace.SkiroRequestPayload(ctx, payload, {reqFmt, 0, FailFast(call), call.streaming, SuppressDups(call)});
      return;
    case hookStreamMessageReceived:
    case hookServerResponseSent:
      call.trace_stream.Seqno = call.seqno;
      trace.SetStreamState(call.trace_stream);
      // Seqno 0 is the first response, so later messages of a stream do not repeat the format.
      if (event == hookServerResponseSent && call.seqno == 0) {
        trace.SkiroCompressionFormat(ctx, GetPayloadFormat(call, false), false);
      }
      // The call is still running, so an empty status goes with the message; the real one follows
      // with the finish event.
      trace.SkiroResponsePayload(ctx, payload, base::status::Status(), {0, 0, FailFast(call), call.streaming, false});
      return;
    case hookClientFinished:
    case hookServerFinished: {
      call.trace_lifetime.Elapsed = call.elapsed;
      call.trace_lifetime.ServerStart = call.server_start;
      call.trace_lifetime.ServerElapsed = call.server_elapsed;
      trace.SetLifetime(call.trace_lifetime);
      call.trace_stream.Seqno = call.seqno;
      // Set before SetStreamState, which passes the group on; the trace then sees the last
      // sequence number and the end of the stream together.
      call.trace_stream.Final = true;
      trace.SetStreamState(call.trace_stream);
      const std::int32_t respFmt = GetPayloadFormat(call, false);
      if (event == hookClientFinished) trace.SkiroCompressionFormat(ctx, respFmt, false);
      trace.SkiroResponsePayload(ctx, payload, call.status,
                                 {reqFmt, respFmt, FailFast(call), call.streaming, SuppressDups(call)});
      return;
    }
    default:
      return;
  }
}

// Gives a sample only for a finished call that has both a request header and a service name; other
// events and calls yield nullopt, which rpczHook skips.
std::optional<rpczSample> rpczSampleOf(hookEvent event, const Call& call) {
  if (event != hookClientFinished && event != hookServerFinished) return std::nullopt;
  if (call.req == nullptr || call.service.empty()) return std::nullopt;
  rpczSample sample;
  rpcstats::KeyView& key = sample.key;
  key.StatType = event == hookClientFinished ? rpcstats::kSent : rpcstats::kReceived;
  key.ServiceName = call.service;
  // The host the peer is known by stands in when the call has no remote address.
  key.PeerAddress = call.remote_addr.empty() ? call.remote_peer.UnauthenticatedHost : call.remote_addr;
  key.Command = call.method_name;
  rpcstats::Stat& stat = sample.stat;
  stat.Status = StatusClass(call.status);
  const std::int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(call.elapsed).count();
  // A sample covers a single call, so its elapsed time is its minimum and maximum as well: a call
  // of 3 ms stores 3000000 in each.
  stat.Elapsed = stat.MinElapsed = stat.MaxElapsed = stat.ServerElapsed = elapsed;
  stat.RequestBytes = call.request_len;
  stat.ResponseBytes = call.resp_len;
  return sample;
}

void rpczHook(hookEvent event, Call& call, Payload&) {
  if (!monitoringEnabled()) return;
  std::optional<rpczSample> sample = rpczSampleOf(event, call);
  // Filed under the call's start time, not the time it finished.
  if (sample) rpcstats::DefaultManager().Add(call.start, sample->key, std::move(sample->stat));
}

// Drives the trace from start to finish. On the client, trace_started ties later events to a
// traced start: if monitoring was off at hookClientStart, the rest of the call is skipped here
// even when monitoring has since come on.
void requestzHook(hookEvent event, Call& call, Payload& payload) {
  if (!monitoringEnabled()) return;
  switch (event) {
    case hookClientStart:
      traceRequestStart(call);
      call.trace_started = true;
      return;
    case hookClientRequestSent:
      if (call.trace_started) traceRequestPayload(call, payload);
      return;
    case hookStreamMessageReceived:
      // The same event means opposite things on the two sides: a message received by the client is
      // a response, one received on a server connection is a request.
      if (call.client != nullptr && call.trace_started) {
        traceResponse(call, payload, true);
      } else if (call.conn != nullptr) {
        traceRequestPayload(call, payload);
      }
      return;
    case hookClientResponseReceived:
      if (call.trace_started) traceResponse(call, payload, false);
      return;
    case hookClientFinished:
      // trace_started implies a trace, because traceRequestStart creates it before the flag is
      // set.
      if (call.trace_started) call.trace->Finish(call.status);
      return;
    case hookServerRequestReceived:
      traceRequestStart(call);
      traceRequestPayload(call, payload);
      return;
    case hookServerResponseSent:
      traceResponse(call, payload, true);
      return;
    case hookServerFinished:
      // Only a successful call has its result recorded, and that happens before Finish closes the
      // trace.
      if (call.status.ok()) traceResponse(call, payload, false);
      // The trace is missing when the request arrived while monitoring was off and no other hook
      // made one.
      if (call.trace != nullptr) call.trace->Finish(call.status);
      return;
  }
}

// The limit is the same for every method and stream: the length to which traces print a message,
// asked for again on each call.
PayloadLimit requestzSizeHook(const MethodDesc*, const StreamDesc*, int) {
  return {rpctrace::MaxProtoPrintLength(), true};
}

}  // namespace rpc
