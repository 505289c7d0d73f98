/*
 * Collects the facts of one call and feeds them to a request trace. Init registers the
 * print-length flag, makes the payload pool and arranges for the monitoring address to be read.
 * Start opens the request trace and logs the Trace object itself into it; RecordPayload and
 * LazyLog add events, and Finish logs the status and lets the request trace go. The setters and
 * the text forms share the facts under the trace's own lock, while the monitoring address has a
 * separate one.
 */
#include "rpc/observability/trace/rpctrace/rpctrace.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "base/flag/flag.h"
#include "base/log/log.h"
#include "base/registry/registry.h"
#include "debug/trace/span.h"
#include "host/envaddr/envaddr.h"
#include "host/ipaddress/ipaddress.h"
#include "rpc/observability/policy/atomicflag/atomicflag.h"
#include "rpc/observability/trace/rpctrace/payload_event.h"

namespace rpc::observability::trace::rpctrace {
namespace {

constexpr std::string_view kDeclarer = "halvane3/rpc/observability/trace/rpctrace.init";

// The flag and MaxProtoPrintLength share this one object, so a value set through the flag is what
// makePayload compares with.
std::shared_ptr<policy::atomicflag::Int64Value>& MaxPrintLength() {
  static auto* value = new std::shared_ptr<policy::atomicflag::Int64Value>(
      std::make_shared<policy::atomicflag::Int64Value>(1024));
  return *value;
}

struct MonitorSlot {
  std::mutex mu;
  std::string address;  // guarded by mu
};

MonitorSlot& Monitor() {
  static auto* slot = new MonitorSlot();
  return *slot;
}

std::atomic<RequestTraceOpener> opener{&debug::requestz::New};

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    base::flag::Var(MaxPrintLength(), kDeclarer, "rpc_max_proto_print_length",
                    "Only log the RPC arguments if the serialized protobuf is smaller than this number of bytes.");
    makePayloadPool();
    // Until this callback runs the address is empty, and RemoteURL returns the remote address
    // unchanged.
    halvane::registry::RegisterInit([] {
      const std::string address = host::envaddr::TovraskMonitorURL();
      std::lock_guard lock(Monitor().mu);
      Monitor().address = address;
    });
  });
}

std::int64_t MaxProtoPrintLength() { return MaxPrintLength()->Load(); }

std::string MonitorAddress() {
  std::lock_guard lock(Monitor().mu);
  return Monitor().address;
}

std::string RemoteURL(std::string_view remote) {
  std::string monitor = MonitorAddress();
  if (!monitor.empty() && host::envaddr::IsTovraskAddress(remote)) return monitor;
  return std::string(remote);
}

void SetMonitorAddressForTest(std::string address) {
  std::lock_guard lock(Monitor().mu);
  Monitor().address = std::move(address);
}

RequestTraceOpener SetRequestTraceOpenerForTest(RequestTraceOpener o) { return opener.exchange(o); }

std::string NetAddr::String() const {
  if (Network != "tcp" && Network != "udp") return Name;
  const std::string host = host::ipaddress::ToString(IP);
  // Brackets keep the port's colon apart from those in an IPv6 address; a 16-byte IPv4-mapped
  // address prints dotted and needs none.
  const bool v6 = IP.size() == 16 && !host::ipaddress::IPv4Bytes(IP);
  return base::Sprintf(v6 ? "[%s]:%d" : "%s:%d", host, Port);
}

void Trace::SetClientInfo(const ClientInfo& info) {
  std::lock_guard lock(mu_);
  client_ = true;
  clientInfo_ = info;
}

void Trace::SetStreamState(const StreamState& state) {
  std::lock_guard lock(mu_);
  streamState_ = state;
  streaming_ = !state.Final;
}

void Trace::SetAuth(const Auth& auth) {
  std::lock_guard lock(mu_);
  auth_ = auth;
}

void Trace::SetLifetime(const Lifetime& lifetime) {
  std::lock_guard lock(mu_);
  lifetime_ = lifetime;
}

void Trace::SetNetwork(const Network& network) {
  std::lock_guard lock(mu_);
  network_ = network;
}

// Needs a Trace owned by a shared_ptr, as shared_from_this throws std::bad_weak_ptr otherwise.
// Without a span in the context, the title and the ids keep their earlier values.
void Trace::Start(const base::ContextPtr& ctx, std::string_view family, std::string_view title) {
  tr_ = opener.load()(family, title);
  // Set before the first event is logged, so that payload events find their way back to the pool.
  tr_->SetRecycler(&payloadRecycler);
  if (const debug::trace::Span* span = debug::trace::SpanFromContext(ctx)) {
    title_.TraceID = span->TraceID;
    title_.ID = span->ID;
    title_.ParentID = span->ParentID;
    // This pointer refers to title_ but shares ownership of the whole Trace, so the title stays
    // valid for as long as the pointer is held.
    tr_->SetLazyTitle(std::shared_ptr<const Title>(shared_from_this(), &title_));
    // Either bit of 0x8001 is enough to pass the trace id; with neither set, 0 goes in its place.
    // The span id is passed in both cases.
    tr_->SetSkiroInfo((span->Mask & 0x8001) != 0 ? span->TraceID : 0, span->ID);
    spanID_ = span->ID;
    traceID_ = span->TraceID;
    parentID_ = span->ParentID;
  }
  tr_->LazyLog(shared_from_this(), /*sensitive=*/false);
}

void Trace::RecordPayload(const Payload& payload, const google::protobuf::Message* type) {
  if (tr_ == nullptr) {
    base::log::Error("BUG: RecordPayload with no trace");
    return;
  }
  tr_->LazyLog(makePayload(payload, type), /*sensitive=*/true);
}

void Trace::Finish(const base::status::Status& status) {
  if (tr_ == nullptr) {
    base::log::Error("BUG: Finish of a trace that was never started");
    return;
  }
  if (status.is_null()) {
    // Every call that ends without a status shows the same text: its value is made once.
    static const auto* none =
        new debug::requestz::Value(debug::requestz::LazySprintf("RPC: [%v]", base::status::Status()));
    tr_->LazyText(*none);
  } else {
    tr_->LazyPrintf("RPC: [%v]", status);
  }
  if (!status.ok()) tr_->SetError();
  tr_->Finish();
  // From here a second Finish or a RecordPayload logs an error, and LazyLog takes the quieter
  // noTrace path.
  tr_ = nullptr;
}

void Trace::LazyLog(debug::requestz::Value value, bool sensitive) {
  if (tr_ == nullptr) {
    noTrace("BUG: LazyLog with no trace");
    return;
  }
  tr_->LazyLog(std::move(value), sensitive);
}

std::string Trace::deadlineText(base::Duration d) {
  if (d == base::Duration::zero()) return "none";
  // 1500 ms gives 1.50s; a nonzero 4 ms gives 0.00s, which still differs from none.
  return base::Sprintf("%.2fs", std::chrono::duration<double>(d).count());
}

void Trace::noTrace(std::string_view what) {
  if (auto v = base::log::V(2)) v.Info(what);
}

Trace::Facts Trace::copy() const {
  // One lock covers all the fields, so HTML can format a consistent snapshot after the lock is
  // released.
  std::lock_guard lock(mu_);
  return Facts{spanID_, client_, clientInfo_, lifetime_, auth_, network_, streamState_};
}

std::string Trace::String() const {
  std::lock_guard lock(mu_);
  std::string out = "RPC: ";
  if (network_.RemoteAddr) {
    out += client_ ? "to" : "from";
    out += base::Sprintf(" %v ", network_.RemoteAddr->String());
  }
  // Without a remote address the text runs straight on, as in "RPC: deadline:none".
  out += "deadline:" + deadlineText(lifetime_.Deadline);
  if (client_) out += base::Sprintf(" fail_fast:%t", clientInfo_.FailFast);
  const rpctypes::Peer& peer = network_.Peer;
  out += base::Sprintf(" security:%v user:%s security_realm:%s", auth_.Security, peer.User, peer.SecurityRealm);
  if (peer.IsOstrelJob) out += base::Sprintf(" cell:%s job:%s task_id:%d", peer.OstrelCell, peer.Job, peer.Task);
  out += base::Sprintf(" hrqw[%v]", network_.QOS.String());
  if (auth_.PrivacyBoosted) out += " (privacy boosted)";
  return out;
}

}  // namespace rpc::observability::trace::rpctrace
