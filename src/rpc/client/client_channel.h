// rpc::ClientConn: the client side's channel to one target. It keeps one backend connection
// (netAddrConn) per backend address, tells its balancer which backends are usable, hands each call
// a backend that the balancer picks, counts the calls in flight, publishes its health, redials
// lost backends with back-off and shuts everything down in order on Close.
//
// Locks: `mu` guards the per-address records and counters. A backend connection's lock may be
// held while `mu` is taken, never the other way round; a call's lock is never held while `mu` is
// taken. The balancer's Up, Down, EnterLameduck and ExitLameduck run with `mu` held (so a balancer
// must not call back into the channel); Get, Put and Close run without it. Every public operation
// is thread-safe.
#pragma once

#include <any>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/status/status.h"
#include "host/netqos/netqos.h"
#include "rpc/call/call_links.h"
#include "rpc/call/call_option.h"
#include "rpc/client/balancer.h"
#include "rpc/conn/conn_options.h"
#include "rpc/conn/netaddrconn.h"
#include "rpc/observability/monitor/health/health.h"

namespace debug::logz {
class Trace;
}  // namespace debug::logz
namespace rpc::observability::interceptors::intercept {
class Params;
struct Interceptor;
}  // namespace rpc::observability::interceptors::intercept
namespace rpc::observability::stats::rpcstats {
class ClientConnStatus;
}  // namespace rpc::observability::stats::rpcstats

namespace rpc {

class Call;
class ConnectionFailureStatus;
class RPC_Request;
class bdpEstimator;

// One dial attempt of a new backend connection, as the channel plans it.
struct dialPlan {
  std::string protocol;       // the backends' network ("tcp", "unix", ...)
  std::string addr;           // the backend address
  base::Duration delay{0};    // wait this long before dialing
  base::Duration timeout{0};  // the whole dial's limit
  std::string security;       // the channel's security protocol, empty for none
  std::shared_ptr<const base::Clock> clock;  // the channel's clock, which the delay is measured on
};

// Runs one dial attempt of `nc` (on a task the channel started for it): waits the delay, dials
// within the time-out and reports success through ClientConn::up, a lame-duck server through
// ClientConn::duck and a failure by closing `nc`.
using DialFunc = std::function<void(std::shared_ptr<netAddrConn> nc, const dialPlan& plan)>;

// The default DialFunc: the backend connection's own dial task (netAddrConn::dialer) with the
// plan's network, delay, time-out, security protocol and clock. On success it goes on as the
// connection's reader and returns only when the connection ends.
void dialBackend(std::shared_ptr<netAddrConn> nc, const dialPlan& plan);

struct ClientConnOptions {
  std::string target;                    // the target as the caller names it
  std::vector<std::string> addrs;        // the backend addresses, when there is no watcher
  std::shared_ptr<AddrWatcher> watcher;  // the source of address updates, may be none
  std::string protocol = "tcp";
  std::string security;  // empty for an insecure channel
  host::netqos::Class qos;
  base::Duration requestedFDD{0};  // the failure-detection delay asked of the servers
  base::Duration timeout{0};       // the default call time-out, 0 for none
  bool ignoreLameduck = false;     // backends in lame duck stay usable
  DialFunc dial;                   // none: dialBackend
  std::shared_ptr<const observability::interceptors::intercept::Interceptor> interceptor;  // may be none
  // None: round-robin over the backends the default subsetter picks.
  std::shared_ptr<ConcurrencySafeBalancer> balancer;
  // What the calls and dials of the channel read of it.
  bool alwaysSendCreds = false;          // every call sends the caller's credentials
  std::uint64_t insecureDialUserID = 0;  // the user id an insecure dial runs as, 0 for none
  bool isLocal = false;                  // the backends are on this machine
  bool allowPSP = false;                 // backends may offer the encryption offload
  NetDialFunc netDial;                   // the backends' socket dial; none: the plain TCP dial
  CallOptions defaultCallOpts;           // run on every call before the call's own options
  // The handlers of the backends' control frames. None: a running connection's options frames
  // are applied (handleServerOptions) and tell this channel of lame duck and the server's name,
  // and a connection-failure notice runs the process's connection-failure hooks.
  std::shared_ptr<ncControl> control;
  std::shared_ptr<const base::Clock> clock = base::RealClock();
};

class ClientConn final : public ncChannel,
                         public CallChannel,
                         public optionsChannel,
                         public std::enable_shared_from_this<ClientConn> {
 public:
  // A channel that starts dialing its addresses (or reading its watcher) at once. Counted in the
  // live-object profile "rpc.ClientConn" until Close.
  static std::shared_ptr<ClientConn> make(ClientConnOptions o);
  ~ClientConn() override;
  ClientConn(const ClientConn&) = delete;
  ClientConn& operator=(const ClientConn&) = delete;

  const std::string& Addr() const { return addr_; }
  std::string NextProtocol() const;
  const std::string& Security() const { return security_; }
  // "rpc.ClientConn(<target>)".
  std::string String() const;
  // Exempts the channel from the outbound ACL when `key` is the proxied package's ClientKey.
  void ExemptFromOutboundACL(std::any key);
  bool IsExempt() const override;
  // The channel's health: the no-backend status without a connected backend, the lame-duck one
  // while every connected backend is in lame duck (unless lame duck is ignored), else none.
  observability::monitor::health::Watcher& HealthWatcher() { return health_; }
  const observability::interceptors::intercept::Interceptor* interceptor() const override { return interceptor_.get(); }

  // Turns on bandwidth-delay estimation with the ceiling `ceiling` on every connected backend,
  // and on the backends dialled later (the dialer reads maxBdpEstimate).
  void EnableBdpEstimator(std::uint64_t ceiling);
  // The estimator of some backend connection that has one enabled, or none.
  bdpEstimator* TestOnlyGetBdpEstimator() const;
  // The ceiling given to EnableBdpEstimator, 0 before. REQUIRES: the channel's lock (lock()).
  std::uint64_t maxBdpEstimate() const override { return maxBdpEstimate_; }
  base::Duration timeout() const { return timeout_; }
  // The options every call of the channel runs before its own, in order.
  const CallOptions& defaultCallOpts() const override { return defaultCallOpts_; }

  // Stops the channel: closes the watcher and every backend connection and returns once every
  // call has given its backend back; the balancer's Close error. Later calls return no error.
  base::Error Close();

  // ncChannel.
  bool lock() override;
  void unlock() override;
  std::string target() const override { return addr_; }
  void eventTrace(std::string_view line) override;
  bool addressEntryIs(const std::string& addr, const netAddrConn* nc) override;
  void disconnect(const std::string& addr, bool mayRedial) override;
  void removeDraining(const std::string& addr) override;
  // What the dial task reads.
  NetDialFunc dialFunc() const override { return netDial_; }
  std::uint8_t qos() const override { return qos_.value(); }
  bool allowPSP() const override { return allowPSP_; }
  base::Duration requestedFDD() const override { return requestedFDD_; }
  // The balancer, when it adds its own client options.
  ClientChannelOptionSetter* optionSetter() override;
  optionsChannel* optionsReports() override { return this; }

  // CallChannel.
  bool alwaysSendCreds() const override { return alwaysSendCreds_; }
  std::uint64_t insecureDialUserID() const override { return insecureDialUserID_; }
  bool isLocal() const override { return isLocal_; }
  const std::string& securityProtocol() const override { return security_; }
  const std::string& protocol() const override { return protocol_; }

  // What the dial task reports: `nc` is connected; the server of `nc` entered or left lame duck;
  // the server of `addr` sent a connection-failure notice (the next dial waits its back-off).
  void up(const netAddrConn* nc) override;
  void duck(const netAddrConn* nc, bool lameduck) override;
  void setConnectionFailureStatus(const std::string& addr, bool flag,
                                  std::shared_ptr<const ConnectionFailureStatus> status) override;
  // The server of `nc` names itself: the name of its status entry, while `nc` is the address's
  // current backend connection.
  void setOKAD(const netAddrConn* nc, const std::string& name) override;
  // The protocol the security handshake settled on.
  void setNextProtocol(std::string protocol) override;

  // The call path's operations.
  // Waits for a usable backend and counts the call in flight; the balancer's address, or the
  // status the call fails with (nothing is counted then).
  base::status::Status get(const Call& call, std::string& addr);
  // Gives the backend back and ends the call's count.
  void put(const std::string& addr, const Call& call);
  // get, then fixes the call on the address's backend connection (call.nc) and adds the proxy
  // header for a "tcp" backend while rpc_proxy_header_as_request_extension is on.
  base::status::Status pickBackend(Call& call);
  // pickBackend, then writes the call on its backend (netAddrConn::sendRPC), counting the send;
  // the status the call fails with, or none.
  base::status::Status sendRPC(const std::shared_ptr<Call>& call,
                               const observability::interceptors::intercept::Params& params);
  // Takes the call off its backend and, when the backend still had it in flight and is open,
  // queues the cancel request `hdr` in `m` (built by the caller) on the connection without
  // waiting; gives the backend back. Nothing without a backend.
  void sendCancel(Call& call, MessagePtr m, RPC_Request& hdr);
  // Takes the call off its backend and gives the backend back; nothing without one.
  void stopRPC(Call& call);
  // A send or connection error of a call: sets the call's status, gives the backend back and,
  // for codes 1 and 5, closes the backend (in the background) so that it is redialled.
  void handleCallError(Call& call, const base::status::Status& st);
  // Wakes the calls waiting for a backend, so that a cancelled one stops waiting.
  void wakeWaiters();

  // The backend connection of `addr`, made (and its dial started) when there is none; none once
  // the channel is closing.
  std::shared_ptr<netAddrConn> addrConn(const std::string& addr);
  // Calls holding a backend.
  std::int64_t activeCalls() const { return active_.load(); }

 private:
  struct addrInfo;
  struct drainingConn;

  explicit ClientConn(ClientConnOptions& o);
  void start(std::vector<std::string> addrs);
  void decActive();
  // The following REQUIRE mu_ held.
  // Waits until a backend is up in the balancer (no status), the call is cancelled (its status)
  // or the channel closes; a fail-fast call does not wait for a backend.
  base::status::Status wait(std::unique_lock<std::mutex>& lock, const Call& call);
  void balance(const std::string& addr, addrInfo& info);
  void setHealth();
  // Takes the backend from `info`; with `redial`, dials its address again on a background task
  // (on the clock's timer after the back-off when no thread can be had).
  void disconnectLocked(const std::string& addr, addrInfo& info, bool redial);
  void traceLine(std::string line);
  // End of the steps under mu_.
  // Dials `addr` again after `gone`, its closed backend, taking over a server notice's back-off.
  void redial(const std::string& addr, netAddrConn& gone);
  // The task that follows the watcher's updates.
  void addrUpdater();
  void update(const std::vector<std::string>& addrs);

  const std::string addr_;
  const std::string protocol_;
  const std::string security_;
  const host::netqos::Class qos_;
  const base::Duration requestedFDD_;
  const base::Duration timeout_;
  const bool ignoreLameduck_;
  const DialFunc dial_;
  const std::shared_ptr<const observability::interceptors::intercept::Interceptor> interceptor_;
  const std::shared_ptr<ConcurrencySafeBalancer> balancer_;
  Lameducker* const lameducker_;  // the balancer's, or none
  const bool alwaysSendCreds_;
  const std::uint64_t insecureDialUserID_;
  const bool isLocal_;
  const bool allowPSP_;
  const NetDialFunc netDial_;
  const CallOptions defaultCallOpts_;
  const std::shared_ptr<ncControl> control_;
  const std::shared_ptr<AddrWatcher> watcher_;
  const std::shared_ptr<const base::Clock> clock_;
  observability::monitor::health::Health health_;
  // The two health errors, made once so that an unchanged health signals no watcher.
  const base::Error noConnections_;
  const base::Error lameDuck_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> closing_{false};
  std::atomic<std::int64_t> active_{0};
  // Guarded by mu_.
  bool addrUpdaterRunning_ = false;
  std::int64_t nup_ = 0;
  std::int64_t balancerUp_ = 0;
  std::map<std::string, addrInfo> infos_;
  std::map<std::string, drainingConn> draining_;
  debug::logz::Trace* trace_ = nullptr;
  std::string nextProtocol_;
  std::uint64_t maxBdpEstimate_ = 0;
  std::any outboundACLKey_;
};

// "<nil rpc.ClientConn>" for none, else cc->String().
std::string clientConnString(const ClientConn* cc);
// cc->Close(); on none, UNREACHABLE "cc not connected before closing".
base::Error closeClientConn(ClientConn* cc);

}  // namespace rpc
