// The call layer of the in-house RPC (rpc/call/): the call object, its context, the inbound-call
// view, the stream a call holds, call options and the pool of call headers. It uses the core and
// the wire.
//
// rpc::Call: the whole state of one call of the in-house RPC system, on either side.
//
// A client call is made for one outgoing call and carries its descriptions, headers, status,
// deadline machinery, backend connection, event queue and hook data; a server call describes one
// incoming call and is what a method handler is given. `client` is set exactly on client calls.
// A Call serves one call and is never reused.
//
// The fields are the framework's. `mu` guards `status`, the header fields written while a call
// is in flight, `nc`, the writes of `cancelStatus`, the hook flags and the text fields the hooks
// read; functions that need it held say so (REQUIRES). `atomicStarted`, `atomicUseCount` and
// `cancelStatus` are read without it. `talvex` and the call context's deadline are set before the
// call is handed to another task. The call's context (`call_context`) must not be used after the
// Call is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log/log.h"
#include "base/status/errors.h"
#include "base/status/status.h"
#include "debug/requestz/trace.h"
#include "debug/trace/span.h"
#include "host/netqos/netqos.h"
#include "rpc/call/call_links.h"
#include "rpc/call/call_queue.h"
#include "rpc/call/cancel_status.h"
#include "rpc/call/header_pool.h"
#include "rpc/core/service_desc.h"
#include "rpc/observability/interceptors/intercept/intercept.h"
#include "rpc/observability/policy/aclreg/aclreg.h"
#include "rpc/observability/trace/rpctrace/rpctrace.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpctypes/rpctypes.h"
#include "rpc/wire/message.h"
#include "security/securitystats/securitystats.h"

namespace debug::talvex {
class Handle;
}  // namespace debug::talvex
namespace google::protobuf {
class Message;
}  // namespace google::protobuf
namespace proto2::bridge {
class MessageSet;
}  // namespace proto2::bridge

namespace rpc {

class callContext;
class netAddrConn;  // the backend connection a client call is on

// One event for a waiting client call: a frame that arrived for it, or why it failed.
struct callEvent {
  // 1: a response frame whose read the call finishes (msg, n, err, resp); 2: the backend
  // connection `nc` failed or closed with `status`. Other kinds belong to the call path.
  int kind = 0;
  MessagePtr msg;
  std::int64_t n = 0;  // the bytes read for the frame
  base::Error err;
  ResponseHeaderPtr resp;  // the frame's header
  netAddrConn* nc = nullptr;
  // Keeps `nc` alive while the event waits, when the sender held it shared.
  std::shared_ptr<const void> ncHold;
  base::status::Status status;
};
using eventQueue = CallQueue<callEvent>;
// Received stream messages waiting for the caller's delivery queue.
using protoMessageQueue = CallQueue<std::unique_ptr<google::protobuf::Message>>;

// A request's criticality, as the request header carries it.
enum class Criticality : std::int32_t {
  kSheddable = 0,
  kSheddablePlus = 1,
  kCritical = 2,
  kCriticalPlus = 3,
};

// Checks a call's authority before it is sent.
using AuthorityCheck = std::function<base::Error(
    const base::ContextPtr& ctx, const proto2::bridge::MessageSet* req_ext,
    const proto2::bridge::MessageSet* encrypted_req_ext)>;

class Call {
 public:
  Call();
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // The call's current status; the null status while none is set. Guarded by mu.
  base::status::Status status;
  std::shared_ptr<proto2::bridge::MessageSet> req_ext;            // sent in the request header
  std::shared_ptr<proto2::bridge::MessageSet> resp_ext;           // received (client) or to send (server)
  std::shared_ptr<proto2::bridge::MessageSet> encrypted_req_ext;  // request extensions sent encrypted
  // Client: when the client path started the call; server: when the request arrived.
  base::TimePoint start;
  base::Duration elapsed{0};  // set when the call finishes
  base::TimePoint server_start;  // as the response header reports them
  base::Duration server_elapsed{0};
  std::int64_t request_len = 0;  // bytes written for the request
  std::int64_t resp_len = 0;     // payload bytes received, over all responses
  std::int64_t num_message_send = 0;  // first send and every resend
  std::int64_t num_message_recv = 0;  // stream messages received
  // Server: the reply the method handler produced.
  std::unique_ptr<google::protobuf::Message> pay_value;
  const MethodDesc* md = nullptr;
  const StreamDesc* sd = nullptr;
  rpctypes::Peer remote_peer;  // the authenticated identity of the other side
  std::string remote_addr;     // empty when unknown
  std::shared_ptr<CallConn> conn;  // server: the connection the call arrived on
  bool encrypted = false;  // the call asks for privacy
  bool signed_ = false;    // the call asks for integrity
  ::rpc::SecurityLevel wire_security_level = ::rpc::SecurityLevel::kNone;  // the level the call travels with
  base::Bytes delegation_token;  // fetched once from the connection's security object
  // The call id; on the client, the id of the call's span.
  std::uint64_t id = 0;
  std::atomic<std::uint32_t> atomicStarted{0};  // 1 once the call has been started
  RequestHeaderPtr req;  // the request header, may be none
  RPC_Response resp;                 // the response header being handled
  std::string service;
  // The service name handed to the call monitors: the service, then "_" and the client's suffix.
  std::string monitoring_name;
  std::string method_name;
  const ServiceDesc* svcd = nullptr;
  bool privacy_boosted = false;  // the connection upgraded the call to privacy
  host::netqos::Class effective_qos;  // the class of the connection the call was sent on
  // The request trace of the call and the facts it shows; set by the hooks.
  std::shared_ptr<observability::trace::rpctrace::Trace> trace;
  observability::trace::rpctrace::Auth trace_auth;
  observability::trace::rpctrace::Lifetime trace_lifetime;
  observability::trace::rpctrace::Network trace_network;
  observability::trace::rpctrace::StreamState trace_stream;
  debug::trace::Span span;  // the call's own tracing span
  debug::trace::Span* parent_span = nullptr;  // the span of the context the call was made in
  std::shared_ptr<callContext> ctx;  // the call's own request context (see call_context)
  // Set through InternalSetContext: the context the call was made in, and the one handed in.
  base::ContextPtr parent_context;
  base::ContextPtr user_context;
  // The call's own context: the context view of `ctx`.
  base::ContextPtr call_context;
  FailFastOption user_fail_fast = FailFastOption::kUnset;  // the caller's choice
  std::uint64_t scheduling_hash = 0;  // sent in the request header when not 0
  bool streaming = false;  // the method answers with a stream and more responses are expected
  std::int32_t seqno = 0;  // of the last stream response
  bool bidi_streaming = false;  // a bidirectional stream that is still open
  Stream* bidi_stream = nullptr;
  base::Bytes marshaled_args;  // the request payload when `args` is none
  base::Duration elapsed_on_send{0};
  base::Duration elapsed_on_recv{0};
  base::Duration elapsed_on_close_send{0};
  std::shared_ptr<base::Signal> deadline_done;  // closed once the deadline timer has run
  base::StopFunc deadline_timer;  // stops the call's own deadline timer
  std::function<bool()> stop_watch_parent;   // stops the watch on parent_context
  std::function<bool()> stop_watch_svc_conn;  // stops a server-side watch
  std::function<void()> parent_ctx_cancel;    // cancels a context derived for the call
  std::function<void()> end_tracing;
  CallChannel* client = nullptr;  // the channel of a client call; none on server calls
  std::string delegated_role;
  bool fail_fast = false;  // the effective setting
  bool force_encrypt = false;  // the caller demands integrity and privacy
  std::atomic<std::int32_t> atomicUseCount{0};  // times the call was started
  std::shared_ptr<const security::securitystats::Stats> security_stats;
  netAddrConn* nc = nullptr;  // guarded by mu
  bool multiple_responses = false;
  eventQueue event_queue;  // a client call's events, which its task takes one at a time
  const google::protobuf::Message* inter = nullptr;  // the type of a streaming method's messages
  std::shared_ptr<protoMessageQueue> stream_queue;
  std::unique_ptr<google::protobuf::Message> args;   // the request
  std::unique_ptr<google::protobuf::Message> reply;  // the response of a unary call
  mutable std::mutex mu;
  bool used = false;
  // The status of the first cancellation; null while not cancelled.
  cancelStatusSlot cancelStatus;
  // Hook flags, guarded by mu.
  bool request_payload_logged = false;
  bool span_started = false;
  bool log_started = false;
  bool trace_started = false;
  bool authority_set = false;
  AuthorityCheck authority;
  std::function<void(base::Duration)> pre_resp_hook;  // server side
  observability::policy::aclreg::ResponseHandler post_resp_sec_hook;  // server side
  std::shared_ptr<CallAuthInfo> auth_info;  // set when the call is written on a connection
  std::int64_t wire_in_bytes = 0;
  std::int64_t wire_out_bytes = 0;
  std::int32_t request_format = 0;  // PayloadFormat of the request and of the response
  std::int32_t response_format = 0;
  // What the interceptor hooks of the call share; made by sharedAttachment().
  observability::interceptors::intercept::SharedAttachmentPtr shared_attachment;
  bool allow_partial_unverified_lazy = false;
  bool is_request_attempt = false;

  // shared_attachment, made on first need.
  const observability::interceptors::intercept::SharedAttachmentPtr& sharedAttachment();

  // The stats-tag handle of the call (may be null).
  std::shared_ptr<const debug::talvex::Handle> talvex() const;
  void set_talvex(std::shared_ptr<const debug::talvex::Handle> handle);
  // The handle as the call context answers it: always a shared_ptr<const Handle>.
  const std::any& talvex_value() const;

  // Read operations. Those marked server only end the process on a client call.
  bool EndUserCredsRequested() const;
  bool AuthoritySet() const { return authority_set; }
  bool AlwaysSendCreds() const;
  bool Signed() const;  // server only
  // Client: "/" + service + "." + method; server: the request header's method, or "".
  std::string Method() const;
  rpctypes::Peer RemotePeer() const;
  std::uint64_t SchedulingHash() const;
  const std::string& RemoteAddr() const { return remote_addr; }
  // 2 when encrypted, else 1 when signed, else 0.
  ::rpc::SecurityLevel SecurityLevel() const;
  std::string LocalAddr() const;        // server only: ends the process without `conn`
  bool StreamingVenTrox() const;        // server only: ends the process without `conn`
  // The status as an error: none while unset or code 0; with call-error wrapping on, a
  // callError that prints "/service.method: " before the status.
  base::Error Err() const;
  // "rpc.Call(not started, client|server)", after the start "rpc.Call(/S.M, #%016x, side)".
  std::string String() const;

  // Server only: adds the formatted line to the call's request trace, when it has one.
  template <class... A>
  void Tracef(std::string_view format, const A&... args) {
    if (client != nullptr) base::log::Fatal("rpc: Tracef only available in Server");
    std::lock_guard lock(mu);
    if (trace != nullptr) trace->Printf(format, args...);
  }
  // Server only: adds `value`, shown when the request trace is viewed, when the call has one.
  void LazyLog(debug::requestz::Value value, bool sensitive);

  // Sets parent_context and user_context.
  void InternalSetContext(base::ContextPtr ctx);
  // The context whose end stops a wait for one of the call's frames to be written: the context
  // the call was made in, since the call's own context ends only when the call finishes. Its
  // deadline or cancellation ends the wait, and deadline_done, handed beside it, the call's own
  // deadline. The call's own context when the call has no parent.
  const base::ContextPtr& writeContext() const;
  void InternalSetSecurityStats(std::shared_ptr<const security::securitystats::Stats> stats);
  // Splits `full_method` ("/pkg.Svc/Method"): an empty service becomes the parsed one, with the
  // parsed service put before monitoring_name; the method name always becomes the parsed one.
  void setMethod(std::string_view full_method);
  // Makes a status of the RPC space with `code` and `message`, stores it and returns it as an
  // error (none for code 0). REQUIRES: mu is held.
  base::Error setStatusLocked(base::status::Code code, std::string message);
  base::Error setStatus(base::status::Code code, std::string message);
  // A fresh frame message with the call's protection flags and delegation token.
  MessagePtr newMessage() const;
  // Releases the per-call data once a client call has finished; keeps the identity fields,
  // status, timings and byte counts. REQUIRES: mu is held.
  void clear();
  // The request header's criticality, or none when absent or not a known level.
  std::optional<Criticality> getRPCHeaderCriticality() const;
  // The service and method of the inbound call that parent_context carries, or two empty texts.
  std::pair<std::string, std::string> incomingEndpointRPCInfo() const;

  void setFailFast(bool on) { user_fail_fast = on ? FailFastOption::kOn : FailFastOption::kOff; }
  void setForceEncrypt() { force_encrypt = true; }
  void setSchedulingHash(std::uint64_t hash) { scheduling_hash = hash; }
  void setAllowPartialUnverifiedLazy(bool allow) { allow_partial_unverified_lazy = allow; }
  void setAsRequestAttempt() { is_request_attempt = true; }

 private:
  // Holds a std::shared_ptr<const debug::talvex::Handle> once set; empty before, when the reads
  // answer a null handle (a call that never gets one makes nothing).
  std::any talvex_;
};

// The detail of a failed call's error when call-error wrapping is on; the error prints as
// "/%s.%s: %v" (service, method, status) and offers the status.
class callError final : public base::status::Statuser {
 public:
  callError(std::string service, std::string method, base::status::Status status);
  // "/service.method: " and the status's text.
  std::string Error() const;
  const base::status::Status& Status() const { return status_; }
  base::status::Status GetStatus() const override { return status_; }
  // What the status library's comparison answers for the status's error and `target`.
  bool Is(const base::Error& target) const override;

 private:
  std::string service_;
  std::string method_;
  base::status::Status status_;
};

// Whether Err of a call wraps its status in a callError; off unless a test turns it on.
bool wrapCallErrors();
void SetWrapCallErrorsForTest(bool on);

// The context a method handler runs under: for a client call the context it was made in; for a
// server call the context set through InternalSetContext, else the call's own context.
// REQUIRES: `call` is not null (a null call ends the process).
base::ContextPtr Context(const Call* call);

}  // namespace rpc
