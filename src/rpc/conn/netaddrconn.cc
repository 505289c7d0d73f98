#include "rpc/conn/netaddrconn.h"

#include "base/exectrace/exectrace.h"
#include "base/executor/executor.h"
#include "base/format.h"
#include "base/liveobjects/liveobjects.h"
#include "base/log/log.h"
#include "base/protodeps/protodeps.h"
#include "rpc/call/call.h"
#include "rpc/conn/bdp_estimator.h"
#include "rpc/conn/notice_backoff.h"
#include "rpc/core/errors.h"
#include "rpc/core/options.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/wire/frame.h"
#include "rpc/wire/framing.h"

namespace rpc {
namespace {

base::liveobjects::Profile& profile() { return base::liveobjects::Named("rpc.netAddrConn"); }

base::status::Status asStatus(const base::Error& err) { return rpcstatus::Default(err, rpcstatus::kUnreachable); }

// Hands `ev` to its call, the reader never waiting for the call.
void pushEvent(const base::ContextPtr& ctx, Call& call, callEvent ev) {
  base::exectrace::Log(ctx, "eventQueue.push", std::to_string(ev.kind));
  call.event_queue.Push(std::move(ev));
}

// The bytes a data response adds to the estimator's count: the frame's length on the wire, the
// payload counted at its uncompressed size.
std::uint64_t bdpBytes(std::int64_t read, std::int64_t originalPayload, std::size_t payloadRead) {
  const std::int64_t n = read + originalPayload - static_cast<std::int64_t>(payloadRead);
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

}  // namespace

std::shared_ptr<netAddrConn> netAddrConn::make(ncChannel& cc, std::string addr,
                                               std::shared_ptr<ClientConnStatus> status,
                                               std::shared_ptr<ncControl> control) {
  auto nc = std::shared_ptr<netAddrConn>(new netAddrConn(cc, std::move(addr), std::move(status), std::move(control)));
  if (nc->status_) nc->status_->SetActiveCounter(nc);
  return nc;
}

netAddrConn::netAddrConn(ncChannel& cc, std::string addr, std::shared_ptr<ClientConnStatus> status,
                         std::shared_ptr<ncControl> control)
    : cc_(cc), addr_(std::move(addr)), status_(std::move(status)), control_(std::move(control)) {
  profile().Add(this);
}

netAddrConn::~netAddrConn() { profile().Remove(this); }

bool netAddrConn::lock() {
  mu_.lock();
  if (closing_) {
    mu_.unlock();
    return false;
  }
  return true;
}

void netAddrConn::unlock() {
  std::shared_ptr<netAddrConn> keep;  // a refused close task's reference goes after the lock
  if (draining_ && !drained_ && !closing_ && active_.Count() == 0) {
    drained_ = true;
    keep = shared_from_this();
    if (base::Error err = base::RunInBackground([self = keep] { self->close(ErrClientClosing()); })) {
      // Without a thread for the close, the socket is shut, so that the reader's read fails and
      // the reader closes the backend; before the dial has installed a connection, the install's
      // unlock tries again.
      if (auto v = base::log::V(2)) v.Infof("%v: no task to close the drained connection: %v", String(), err);
      if (conn_) {
        conn_->abandon(ErrClientClosing());
      } else {
        drained_ = false;
      }
    }
  }
  mu_.unlock();
}

base::status::Status netAddrConn::rLock() {
  mu_.lock_shared();
  if (closing_) {
    base::status::Status st = st_;
    mu_.unlock_shared();
    return st;
  }
  return {};
}

void netAddrConn::rUnlock() {
  const bool draining = draining_, drained = drained_;
  mu_.unlock_shared();
  if (draining && !drained && active_.Count() == 0 && lock()) unlock();
}

void netAddrConn::install(std::shared_ptr<conn> c) {
  conn_ = std::move(c);
  dialed_ = true;
}

void netAddrConn::addCall(std::uint64_t id, std::shared_ptr<Call> call) { active_.Add(id, std::move(call)); }

bool netAddrConn::removeCall(std::uint64_t id, const Call* call) {
  const bool removed = active_.Remove(id, call);
  if (rLock().is_null()) rUnlock();
  return removed;
}

bool netAddrConn::duck(bool mode) {
  if (auto v = base::log::V(2)) v.Infof("%v: lame duck = %t", String(), mode);
  if (!lock()) return false;
  const bool changed = lameduck_ != mode;
  lameduck_ = mode;
  unlock();
  if (status_) status_->SetLameduck(mode);
  return changed;
}

void netAddrConn::drain() {
  if (auto v = base::log::V(2)) v.Infof("%v: draining", String());
  if (!lock()) return;
  draining_ = true;
  unlock();
  if (status_) status_->SetDraining(true);
}

void netAddrConn::close(base::status::Status st) {
  // Whoever runs the close (a call's task on a response it cannot read, the reader, the
  // channel) keeps the connection alive until it returns: the channel's disconnect below drops
  // the channel's reference, and the dial task lets its own go once the reader has ended.
  const std::shared_ptr<netAddrConn> self = weak_from_this().lock();
  if (!lock()) return;
  closing_ = true;
  if (conn_) {
    // The socket is shut down first: that ends a write in progress (the batch's, and with it
    // every caller waiting behind it), which nothing else here may wait for. The checker's
    // verdict is read afterwards; a closed checker gives none it had not already given.
    conn_->close();
    base::status::Status unreachable = conn_->checker().Status();
    if (unreachable.is_null()) unreachable = conn_->abandonStatus();
    conn_.reset();
    if (!unreachable.is_null()) st = unreachable;
  }
  st_ = st;
  std::vector<std::shared_ptr<Call>> calls = active_.MoveOut();
  const bool mayRedial = !draining_ && rpcstatus::IsLocalizedError(st.Err());
  unlock();
  if (auto v = base::log::V(2)) v.Infof("%v: closing with status: %v, mayRedial = %v", String(), st.String(), mayRedial);

  if (cc_.lock()) {
    cc_.eventTrace(base::Sprintf("nc=%p %v: closing with status: %v", static_cast<const void*>(this), addr_, st.String()));
    if (cc_.addressEntryIs(addr_, this)) cc_.disconnect(addr_, mayRedial);
    cc_.removeDraining(addr_);
    cc_.unlock();
  }
  for (const auto& call : calls) {
    callEvent ev;
    ev.kind = 2;
    ev.nc = this;
    ev.ncHold = self;
    ev.status = st;
    pushEvent(base::Background(), *call, std::move(ev));
  }
  if (status_) {
    status_->SetSockConnected(false);
    status_->SetActiveCounter(nullptr);
  }
  profile().Remove(this);
}

void netAddrConn::reader(std::shared_ptr<conn> c) {
  for (;;) {
    ResponseHeaderPtr resp = newResponseHeader();
    readRPCReq req = startReadRPC(*c, *resp);
    if (req.err) {
      if (auto v = base::log::V(2)) v.Infof("%v: readRPC failed: %v", String(), req.err);
      close(asStatus(req.err));
      break;
    }
    const std::int32_t type = resp->type();
    if (auto v = base::log::V(2)) v.Infof("%v: received %s %s", String(), requestTypeName(type), resp->ShortDebugString());

    if (type == RPC_Request::REQUEST || type == RPC_Request::STREAM_MESSAGE) {
      if (!resp->has_id()) {
        base::log::Error("RPC Client payload has no id field");
        continue;  // req.msg goes back to its pool here
      }
      std::shared_ptr<Call> call = active_.Lookup(resp->id());
      if (!call) {
        if (auto v = base::log::V(2)) v.Infof("%v: response for canceled call", String());
        continue;
      }
      if (bdpEstimator* e = c->estimator()) {
        e->accumulate(bdpBytes(req.n, resp->original_payload_size(), req.msg ? req.msg->pay.size() : 0));
        c->maybeSendBdpPingMessage();
      }
      callEvent ev;
      ev.kind = 1;
      ev.msg = std::move(req.msg);
      ev.n = req.n;
      ev.err = req.err;
      ev.resp = std::move(resp);
      ev.nc = this;
      // The call may close this connection while it handles the response (a frame it cannot
      // finish), after the reader and the channel have let it go.
      ev.ncHold = weak_from_this().lock();
      pushEvent(c->ctx(), *call, std::move(ev));
      continue;
    }

    auto fin = c->finishReadRPC(*resp, std::move(req.msg), req.n, req.err);
    if (!fin) {
      close(asStatus(fin.error()));
      break;
    }
    if (!handleControl(*c, type, *fin)) break;
  }
  if (auto v = base::log::V(2)) v.Infof("%v: reader done", String());
  if (status_) status_->SetReachable(false);
}

bool netAddrConn::handleControl(conn& c, std::int32_t type, MessagePtr& m) {
  const bool optIn = RuntimeOptions().opt_in_client_connection_failure_status.Load();
  switch (type) {
    case RPC_Request::CONNECTION_FAILURE_STATUS:
      if (!optIn) break;
      {
        auto notice = std::make_unique<ConnectionFailureStatus>();
        if (!notice->ParseFromArray(m->pay.data(), static_cast<int>(m->pay.size()))) {
          base::log::Errorf("cannot unmarshal connection failure status: %v", base::Error(base::protodeps::kErrParse));
        }
        if (control_) control_->connectionFailureHook(c, *notice);
        const std::string reason = notice->reason().message();
        {
          std::unique_lock lock(mu_);
          noticeBackoff_ = rpc::connectionFailureBackoff(*notice);
          connectionFailureStatus_ = std::move(notice);
          isConnectionFailureStatus_ = true;
        }
        close(base::status::Status(rpcstatus::RPCSpace(), rpcstatus::kUnreachable, reason));
        return false;
      }
    case RPC_Request::HEALTH_CHECK:
    case RPC_Request::HEALTH_CHECK_RESPONSE:
      return true;  // the read refreshed the last-read time the health checker watches
    case RPC_Request::CHANNEL_OPTIONS:
      if (c.wireProtocol >= 7 && !c.auth().Protocol().empty() && !m->signed_) {
        base::log::Error("secure channel options from server unprotected");
        return true;
      }
      if (control_) control_->handleServerOptions(*this, c, m->pay, m->encrypted);
      return true;
    case RPC_Request::HEALTH_CHECK_REQUEST:
      c.answerHealthCheck();
      return true;
    case RPC_Request::BDP_PING:
      c.sendBdpPingMessage(true);
      return true;
    case RPC_Request::BDP_PING_ACK:
      if (bdpEstimator* e = c.estimator()) e->completeBdpEstimatePingAt(c.clock().Now());
      return true;
    default:
      break;
  }
  base::log::Warningf("%v: ignoring unrecognized response type %s", String(), requestTypeName(type));
  return true;
}

std::shared_ptr<conn> netAddrConn::connection() const {
  std::shared_lock lock(mu_);
  return conn_;
}

bool netAddrConn::isConnectionFailureStatus() const {
  std::shared_lock lock(mu_);
  return isConnectionFailureStatus_;
}

std::optional<base::Duration> netAddrConn::connectionFailureBackoff() const {
  std::shared_lock lock(mu_);
  return noticeBackoff_;
}

std::unique_ptr<ConnectionFailureStatus> netAddrConn::takeConnectionFailureStatus() {
  std::unique_lock lock(mu_);
  return std::move(connectionFailureStatus_);
}

bool netAddrConn::privacyBoosted() const {
  std::shared_lock lock(mu_);
  return privacyBoosted_;
}

bool netAddrConn::lameduck() const {
  std::shared_lock lock(mu_);
  return lameduck_;
}

bool netAddrConn::draining() const {
  std::shared_lock lock(mu_);
  return draining_;
}

base::status::Status netAddrConn::closingStatus() const {
  std::shared_lock lock(mu_);
  return st_;
}

std::string netAddrConn::String() const {
  const std::string target = cc_.target();
  if (addr_ == target) return "rpc.netAddrConn(" + addr_ + ")";
  return "rpc.netAddrConn(" + addr_ + ", " + target + ")";
}

std::string netAddrConnString(const netAddrConn* nc) { return nc == nullptr ? "<nil rpc.netAddrConn>" : nc->String(); }

}  // namespace rpc
