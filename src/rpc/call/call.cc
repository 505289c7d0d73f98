/*
 * Implements the state of one RPC for both ends of a connection: a non-null client marks the
 * client side, and several accessors choose their source, their locking or a fatal stop by it. The
 * status is written and read under mu, and Err turns it into the caller's error, wrapped in a
 * callError with the method's name when that switch is on. Request details come from the header in
 * req, which may be null; clear drops the per-call payload and queues but keeps the header object.
 */
#include "rpc/call/call.h"

#include <google/protobuf/message.h>

#include "base/format.h"
#include "base/log/log.h"
#include "base/status/proto/message_set.pb.h"
#include "debug/talvex/talvex.h"
#include "rpc/call/call_context.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc {
namespace {

std::atomic<bool> wrap_call_errors{false};

// The handle of a call that has none.
const std::any& noTalvex() {
  // Holds a typed null pointer rather than an empty any, so the cast in talvex() succeeds for a
  // call without a handle. It is never deleted, so references to it stay valid through process
  // exit.
  static const auto* none = new std::any(std::shared_ptr<const debug::talvex::Handle>());
  return *none;
}

}  // namespace

Call::Call() = default;
Call::~Call() = default;

const std::any& Call::talvex_value() const { return talvex_.has_value() ? talvex_ : noTalvex(); }

std::shared_ptr<const debug::talvex::Handle> Call::talvex() const {
  // The pointer form of any_cast gives null on any type mismatch, const included, so what is
  // stored must be exactly this shared_ptr type, as in set_talvex and noTalvex.
  return *std::any_cast<std::shared_ptr<const debug::talvex::Handle>>(&talvex_value());
}

void Call::set_talvex(std::shared_ptr<const debug::talvex::Handle> handle) { talvex_ = std::move(handle); }

bool Call::EndUserCredsRequested() const {
  // A method description decides alone when present; the stream description is asked only without
  // one.
  if (md != nullptr) return md->end_user_creds_requested;
  if (sd != nullptr) return sd->end_user_creds_requested;
  return false;
}

bool Call::AlwaysSendCreds() const { return client != nullptr && client->alwaysSendCreds(); }

bool Call::Signed() const {
  if (client != nullptr) base::log::Fatal("rpc: Signed only available in Server");
  return signed_;
}

std::string Call::Method() const {
  // The client builds the name from its own fields, while a server reads it from the request
  // header and gives an empty string when the header has none.
  if (client != nullptr) return "/" + service + "." + method_name;
  if (req == nullptr || !req->has_method()) return "";
  return req->method();
}

rpctypes::Peer Call::RemotePeer() const {
  // Only the client side takes mu for this read; on a server the field is read without the lock.
  if (client == nullptr) return remote_peer;
  std::lock_guard lock(mu);
  return remote_peer;
}

std::uint64_t Call::SchedulingHash() const {
  if (client == nullptr) return scheduling_hash;
  std::lock_guard lock(mu);
  return scheduling_hash;
}

::rpc::SecurityLevel Call::SecurityLevel() const {
  // Encryption is tested first, so a call that is both encrypted and signed reports kPrivacy.
  if (encrypted) return ::rpc::SecurityLevel::kPrivacy;
  if (signed_) return ::rpc::SecurityLevel::kIntegrity;
  return ::rpc::SecurityLevel::kNone;
}

std::string Call::LocalAddr() const {
  if (conn == nullptr) base::log::Fatal("rpc: LocalAddr only available in Server");
  return conn->LocalAddr();
}

bool Call::StreamingVenTrox() const {
  if (conn == nullptr) base::log::Fatal("rpc: StreamingVenTrox only available in Server");
  return conn->StreamingVenTrox();
}

base::Error Call::Err() const {
  std::lock_guard lock(mu);
  if (status.ok()) return {};
  if (!wrapCallErrors()) return status.Err();
  // The detail holds its own copies of the names and the status, so the returned error does not
  // depend on this call staying alive.
  auto detail = std::make_shared<callError>(service, method_name, status);
  std::string text = detail->Error();
  return base::Error::WithDetail(std::move(text), std::move(detail));
}

std::string Call::String() const {
  const char* side = client != nullptr ? "client" : "server";
  // Until the call is started, the text leaves out the method and id and shows only the side.
  if (atomicStarted.load() == 0) return base::Sprintf("rpc.Call(not started, %s)", side);
  return base::Sprintf("rpc.Call(/%s.%s, #%016x, %s)", service, method_name, id, side);
}

void Call::LazyLog(debug::requestz::Value value, bool sensitive) {
  if (client != nullptr) base::log::Fatal("rpc: LazyLog only available in Server");
  std::lock_guard lock(mu);
  // Without a trace the value is simply dropped.
  if (trace != nullptr) trace->LazyLog(std::move(value), sensitive);
}

const observability::interceptors::intercept::SharedAttachmentPtr& Call::sharedAttachment() {
  if (shared_attachment == nullptr) {
    shared_attachment = std::make_shared<observability::interceptors::intercept::SharedAttachment>();
  }
  return shared_attachment;
}

void Call::InternalSetContext(base::ContextPtr ctx) {
  // Sets both fields, so any earlier user context is replaced as well, and writeContext returns
  // this context from now on if it is not null.
  parent_context = ctx;
  user_context = std::move(ctx);
}

const base::ContextPtr& Call::writeContext() const { return parent_context ? parent_context : call_context; }

void Call::InternalSetSecurityStats(std::shared_ptr<const security::securitystats::Stats> stats) {
  security_stats = std::move(stats);
}

void Call::setMethod(std::string_view full_method) {
  const auto [parsed_service, parsed_method] = ParseMethodView(full_method);
  // A service that is already set is kept and only the method name changes. The prefix goes into
  // monitoring_name in the same branch, so a later call does not add it a second time.
  if (service.empty()) {
    service = parsed_service;
    monitoring_name.insert(0, parsed_service);
  }
  method_name = parsed_method;
}

// The caller must hold mu; setStatus is the variant that takes it.
base::Error Call::setStatusLocked(base::status::Code code, std::string message) {
  status = base::status::Status(rpcstatus::RPCSpace(), code, std::move(message));
  // String() takes no lock, so it can run here while mu is held.
  if (auto v = base::log::V(2)) v.Infof("%v: setStatus(%s)", String(), status.String());
  return status.Err();
}

base::Error Call::setStatus(base::status::Code code, std::string message) {
  std::lock_guard lock(mu);
  return setStatusLocked(code, std::move(message));
}

MessagePtr Call::newMessage() const {
  MessagePtr m = msgalloc(0);
  m->signed_ = signed_;
  m->encrypted = encrypted;
  m->delegationToken = base::ByteView(delegation_token);
  m->privacyBoosted = privacy_boosted;
  return m;
}

void Call::clear() {
  inter = nullptr;
  args.reset();
  reply.reset();
  event_queue.Clear();
  stream_queue.reset();
  // Fields are cleared one by one instead of resetting the whole header: method and criticality,
  // for instance, are not in this list, so Method() and getRPCHeaderCriticality() can still read
  // them.
  if (req != nullptr) {
    req->clear_id();
    req->clear_deadline();
    req->clear_suppress_dups();
    req->clear_trace_mask();
    req->clear_global_id();
    req->clear_traced_info();
    req->clear_talvex_context();
    req->clear_desired_format();
    req->clear_sec_header();
    req->clear_request_extensions();
    req->clear_encrypted_extensions();
    req->clear_stream_header();
    req->clear_tovrask_forwarder_header();
  }
  resp.Clear();
  pay_value.reset();
}

std::optional<Criticality> Call::getRPCHeaderCriticality() const {
  if (req == nullptr || !req->has_criticality()) return std::nullopt;
  const std::int32_t value = req->criticality();
  // The value comes from the header as a plain integer, so its range is checked before the cast to
  // the enum. A value outside it counts as not set and is logged only at verbosity 2.
  if (value >= 0 && value <= static_cast<std::int32_t>(Criticality::kCriticalPlus)) {
    return static_cast<Criticality>(value);
  }
  if (auto v = base::log::V(2)) {
    v.Infof("RPC request %x contained invalid criticality value %d, ignoring.", req->id(), value);
  }
  return std::nullopt;
}

// Names the method of the inbound call found through the parent context, if there is one; without
// a parent or an inbound call both strings are empty.
std::pair<std::string, std::string> Call::incomingEndpointRPCInfo() const {
  if (parent_context == nullptr) return {};
  InboundCall* inbound = Inbound(parent_context);
  if (inbound == nullptr) return {};
  return ParseMethod(inbound->Method());
}

callError::callError(std::string service, std::string method, base::status::Status status)
    : service_(std::move(service)), method_(std::move(method)), status_(std::move(status)) {}

std::string callError::Error() const {
  return base::Sprintf("/%s.%s: %v", service_, method_, status_.String());
}

// Matching is passed on to the status's own error, so a comparison gives the same answer whether
// or not wrapping is on.
bool callError::Is(const base::Error& target) const { return base::Is(status_.Err(), target); }

bool wrapCallErrors() { return wrap_call_errors.load(std::memory_order_relaxed); }

void SetWrapCallErrorsForTest(bool on) { wrap_call_errors.store(on, std::memory_order_relaxed); }

}  // namespace rpc
