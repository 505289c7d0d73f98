// The dial task of a backend connection and the handshake it runs: connect, switch request and
// reply, security set-up and client handshake, then the channel-options exchange.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <typeinfo>

#include "base/demangle.h"
#include "base/flag/parse.h"
#include "base/format.h"
#include "base/hostport.h"
#include "base/log/log.h"
#include "base/status/errors.h"
#include "host/envaddr/envaddr.h"
#include "rpc/conn/buffered_reader.h"
#include "rpc/conn/conn.h"
#include "rpc/conn/conn_options.h"
#include "rpc/conn/net_dial.h"
#include "rpc/conn/netaddrconn.h"
#include "rpc/conn/privacy_boost.h"
#include "rpc/conn/security.h"
#include "rpc/conn/switch_request.h"
#include "rpc/core/errors.h"
#include "rpc/core/start_time.h"
#include "rpc/hooks/call_monitors.h"
#include "rpc/observability/policy/testpoints/testpoints.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc {
namespace {

namespace netconn = cloud::transport::ssa::netconn;
namespace testpoints = observability::policy::testpoints;
namespace rpcpsp = observability::policy::rpcpsp;

using base::status::Status;

std::string durationText(base::Duration d) { return base::flag::FormatDuration(d); }

Status unreachable(const base::Error& err) { return rpcstatus::Default(err, rpcstatus::kUnreachable); }

// A security failure keeps its own status when that already is UNREACHABLE; anything else becomes
// UNREACHABLE with the failure's text.
Status securityFailure(const base::Error& err) {
  if (rpcstatus::IsCode(err, rpcstatus::kUnreachable)) return rpcstatus::Default(err, rpcstatus::kUnreachable);
  return Status(rpcstatus::RPCSpace(), rpcstatus::kUnreachable, err.message());
}

// Whether `err`, or an error it wraps, is the package status `st` itself.
bool isStatus(const base::Error& err, const Status& st) {
  const auto* d = base::As<base::status::StatusError>(err);
  return d != nullptr && d->GetStatus().SameRecord(st);
}

// A value outside the enum is shown as its number, because the generated name function gives an
// empty string for it.
std::string versionName(std::int32_t v) {
  if (!RPC_WireProtocolVersion::VERSION_IsValid(v)) return std::to_string(v);
  return RPC_WireProtocolVersion::VERSION_Name(static_cast<RPC_WireProtocolVersion::VERSION>(v));
}

// Used for log text only: the dynamic type of the detail the error carries, or a fixed name when
// it carries none.
std::string errorType(const base::Error& err) {
  if (const base::ErrorDetail* d = err.detail()) return base::Demangle(typeid(*d).name());
  return "base::Error";
}

// The name the switch request gives the security protocol: its alias, or the name itself.
std::string headerSecurityName(const std::string& security) {
  const auto& aliases = securityTables().aliases;
  if (auto it = aliases.find(security); it != aliases.end()) return it->second;
  return security;
}

// The host part of a "host:port" or "[host]:port" address; the whole text without a port.
std::string hostOf(const std::string& address) {
  const std::optional<base::HostPort> hp = base::SplitHostPort(address);
  return hp ? std::string(hp->host) : address;
}

}  // namespace

// Runs the blocking handshake from connect to the options exchange and returns a connection that
// is not yet installed; dialer() does that. Each failure after the connect goes through `fail`, so
// no caller has a half-open socket to tidy up.
base::Result<std::shared_ptr<conn>> netAddrConn::dial(const ncDialSettings& s) {
  NetDialFunc dialFunc = cc_.dialFunc();
  if (!dialFunc) dialFunc = netDial;
  auto socket = dialFunc(s.protocol, addr_, cc_.qos());
  if (!socket) {
    const netOpError* op = base::As<netOpError>(socket.error());
    // The hook gets the address only when the error is a network operation error; a dial function
    // that fails in another way reports none.
    runConnectErrorHook(op != nullptr ? std::optional<std::string>(op->addr) : std::nullopt);
    return std::unexpected(unreachable(socket.error()).Err());
  }
  // The owning pointer moves into the connection below, but the socket object stays where it is,
  // so this reference holds for as long as `c` does.
  netconn::Conn& sock = **socket;

  // The timeout becomes one absolute deadline for the whole handshake, not a limit per step. It is
  // measured on the system clock, not on `s.clock`.
  base::Duration timeout = s.timeout;
  testpoints::TestPoint18468511& testPoint = testpoints::Client18468511();
  if (const base::Duration override = testPoint.Timeout(); override != base::Duration(0)) {
    // Stores the caller's value before it is replaced: with a timeout of one hour and an override
    // of 150 ms, the hour is stored and 150 ms applies.
    testPoint.StoreTimeout(timeout);
    timeout = override;
    base::log::Infof("client handshakeTimeout = %s", durationText(timeout));
  }
  (void)sock.SetDeadline(std::chrono::system_clock::now() + timeout);

  auto reader = std::make_unique<BufferedReader>(sock);
  const NetAddr laddr = LocalNetAddr(sock), raddr = RemoteNetAddr(sock);
  connInit in;
  in.side = Side::kClient;
  in.socket = std::move(*socket);
  in.reader = std::move(reader);
  in.laddr = laddr;
  in.raddr = raddr;
  // The tag joins the target and the time since the package started, as in "backend @1s" for a
  // dial one second in.
  in.tag = base::Sprintf("%s @%v", cc_.target(), durationText(s.clock->Now() - PackageStartTime()));
  // Holds until the security set-up replaces it. With no security protocol it stays, and its
  // handshake is the one run below.
  in.security = newNoAuth(ErrDialWithoutAuthentication().Err(), raddr.address);
  // Calls on a dialled connection take the best-effort class whatever the channel's class.
  in.qos = 0;
  in.allowFlowControl = true;
  in.clock = s.clock;
  std::shared_ptr<conn> c = conn::make(std::move(in));

  // Every way out clears the deadline; a failing one also closes the connection and its socket.
  auto fail = [&](const Status& st) -> base::Result<std::shared_ptr<conn>> {
    (void)sock.SetDeadline(std::nullopt);
    // Comes after the deadline is cleared, while the socket is still open to take the call.
    c->close();
    return std::unexpected(st.Err());
  };

  const std::string securityName = headerSecurityName(s.security);
  // The addresses are reported before the handshake, so a dial that fails later has still shown
  // them.
  if (status_) status_->SetAddrs(laddr.address, raddr.address);

  if (base::Error err = sendHTTPRequest(*c, securityName)) return fail(unreachable(err));
  // Read through the connection's own buffered reader, so bytes that arrive right behind the reply
  // stay with the connection.
  auto versions = readHTTPResponse(c->reader(), securityName);
  if (!versions) return fail(unreachable(versions.error()));
  if (auto v = base::log::V(2)) {
    v.Infof("%v: using wire protocol %s (1.%d)", c->String(), versionName(versions->wire), versions->wire);
    v.Infof("%v: using security version %d", c->String(), versions->security);
  }
  // Must be set before the options exchange, which depends on the version to decide whether server
  // options are awaited.
  c->wireProtocol = versions->wire;

  if (!s.security.empty()) {
    authIO io(*c);
    io.target = cc_.target();
    // The protocol is set up under its real name and the version the server chose; the alias
    // served only for the switch request and its reply.
    auto security = initSecurity(s.security, versions->security, io);
    if (!security) return fail(securityFailure(security.error()));
    c->setAuth(*security);
  }

  // A dial to such a unix address skips the test point's hold. For the others the socket deadline
  // is already running, so time spent held counts against the handshake.
  const bool companion = s.protocol == "unix" && host::envaddr::IsTovraskAddress(addr_);
  if (!companion) {
    if (std::optional<base::Signal> hold = testPoint.Chan()) {
      base::log::Info("before testpoints.Client18468511");
      hold->Wait();
      base::log::Info("after testpoints.Client18468511");
    }
  }
  if (cc_.allowPSP()) {
    if (auto support = rpcpsp::NewClientSupport()) pspClientData_ = rpcpsp::ClientData{.support = *support};
  }
  // PSP is advertised only when client support exists and the route lookup says yes. A failed
  // lookup is logged at most, and the dial goes on without PSP.
  bool advertisePSP = false;
  if (pspClientData_) {
    auto route = pspClientData_->HasPSPRoute(sock.Fd());
    if (route) {
      advertisePSP = *route;
    } else if (auto v = base::log::V(2)) {
      v.Infof("%v: CheckPSPRoute(%v) = (%v)", String(), sock.Fd(), route.error());
    }
  }
  // A second, fuller record for the handshake proper: it adds the authorization policy, the crypto
  // options and the PSP choice. It is used without a security protocol too.
  authIO io(*c);
  io.target = cc_.target();
  io.serverAuthorizationPolicy = s.serverAuthorizationPolicy;
  io.secureWrapperCryptoOptions = s.secureWrapperCryptoOptions;
  io.advertisePSP = advertisePSP;
  if (base::Error err = c->auth().ClientHandshake(io)) {
    if (auto v = base::log::V(2)) {
      v.Infof("%v: ClientHandshake(%q) = %s %v", String(), s.security, errorType(err), err);
    }
    // The peer refused with a notice in place of an authentication message. The notice goes to the
    // channel if it takes reports, with an empty one as fallback, before the dial fails.
    if (isStatus(err, ErrConnectionFailureInsteadOfAuth())) {
      if (auto v = base::log::V(2)) v.Info("Received ConnectionFailureStatus during the auth handshake.");
      const ConnectionFailureStatus notice =
          c->connectionFailureStatus ? *c->connectionFailureStatus : ConnectionFailureStatus();
      if (optionsChannel* reports = cc_.optionsReports()) {
        reports->setConnectionFailureStatus(addr_, true, std::make_shared<const ConnectionFailureStatus>(notice));
      }
      return fail(rpcstatus::Default(err, rpcstatus::kUnreachable));
    }
    return fail(securityFailure(err));
  }
  // These values are read only after the handshake has succeeded.
  cc_.setNextProtocol(c->auth().NextProtocol());
  // `advertisePSP` can be true only if `pspClientData_` holds a value, so the access needs no
  // check of its own.
  if (advertisePSP) pspClientData_->PSPVersion = c->auth().RemotePeer().PSPVersion;

  if (Status st = sendClientOptions(*c, cc_.requestedFDD(), cc_.optionSetter()); !st.ok()) return fail(st);
  // The client's options go out first in either case. At the base version the server's are not
  // awaited, since waiting for them would run into the deadline.
  if (c->wireProtocol > RPC_WireProtocolVersion::BASE) {
    if (Status st = awaitServerOptions(*this, *c, cc_.optionsReports()); !st.ok()) return fail(st);
  }
  (void)sock.SetDeadline(std::nullopt);
  return c;
}

// Runs the backend's whole connection on the calling thread: optional delay, dial, installation,
// then the read loop. It returns when the dial fails, the backend or channel refuses its lock, or
// the read loop ends.
void netAddrConn::dialer(const ncDialSettings& s) {
  if (s.delay > base::Duration(0)) {
    if (auto v = base::log::V(2)) {
      v.Infof("%v: sleeping %s before redialing with timeout %s...", String(), durationText(s.delay),
              durationText(s.timeout));
    }
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    // Nothing notifies this local condition variable, so the wait lasts the full delay on
    // `s.clock`. A close during it is noticed only by the check that follows.
    s.clock->WaitFor(lock, cv, s.delay, [] { return false; });
    std::shared_lock state(mu_);
    if (closing_) return;
  } else if (auto v = base::log::V(2)) {
    v.Infof("%v: dialing without delay, with timeout %s", String(), durationText(s.timeout));
  }

  auto dialed = dial(s);
  if (!dialed) {
    if (auto v = base::log::V(2)) v.Infof("%v: dial failed: %v", String(), dialed.error());
    close(unreachable(dialed.error()));
    return;
  }
  std::shared_ptr<conn> c = std::move(*dialed);
  // The new connection is not installed yet, so nothing else would close it if the lock is
  // refused.
  if (!lock()) {
    c->close();
    return;
  }
  install(c);
  // The backend's lock is taken before the channel's. On refusal the connection is already
  // installed, so it is closed and the backend's lock released before returning.
  if (!cc_.lock()) {
    c->close();
    unlock();
    return;
  }
  // A ceiling of 0 leaves the estimator off; the value is read under the channel's lock.
  if (const std::uint64_t ceiling = cc_.maxBdpEstimate(); ceiling != 0) c->enableBdpEstimator(ceiling);
  cc_.unlock();
  // Decided on the host without its port, for TCP peers only, and stored before the backend's lock
  // is released.
  if (c->raddr().network == "tcp") privacyBoosted_ = DecidePrivacyBoost(hostOf(c->raddr().address));
  unlock();

  if (status_) {
    status_->SetSockConnected(true);
    status_->SetReachable(true);
  }
  // Announced after installation and with both locks released, so the channel may call back into
  // this backend.
  cc_.up(this);
  c->startHealthChecker();
  if (auto v = base::log::V(2)) v.Infof("%v: connection initialized", String());
  reader(std::move(c));
}

}  // namespace rpc
