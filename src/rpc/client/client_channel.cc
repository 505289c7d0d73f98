/*
 * Keeps a channel's backend connections, tells the balancer which of them can take calls, and
 * lends them to calls. An entry per address outlives its connections: addrConn dials, the
 * connection reports through up, duck and disconnect, and balance passes changes on to the
 * balancer. A call gets its backend in pickBackend, and stopRPC or handleCallError gives it back.
 * The mutex mu_ guards the address tables and the up counts, while cv_ wakes calls waiting for a
 * backend and Close waiting for calls to end. Once Close has set closing_, lock() refuses and no
 * new connection is made.
 */
#include "rpc/client/client_channel.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <typeinfo>
#include <utility>

#include "base/executor/executor.h"
#include "base/flag/parse.h"
#include "base/format.h"
#include "base/liveobjects/liveobjects.h"
#include "base/log/log.h"
#include "base/timer/timer.h"
#include "debug/logz/logz.h"
#include "rpc/call/call.h"
#include "rpc/client/proxy_header.h"
#include "rpc/client/round_robin_balancer.h"
#include "rpc/conn/notice_backoff.h"
#include "rpc/core/errors.h"
#include "rpc/core/options.h"
#include "rpc/hooks/call_monitors.h"
#include "rpc/observability/policy/proxied/proxied.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/observability/stats/rpcstats/manager.h"
#include "rpc/observability/subsetting/timeutil/backoff.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc {
namespace {

namespace rpcstats = observability::stats::rpcstats;
using namespace std::chrono_literals;

// Redial delays and dial time-outs: the back-off for the attempt's step between these bounds.
constexpr base::Duration kRedialMin = 100ms;
constexpr base::Duration kRedialMax = 20s;
constexpr base::Duration kDialTimeoutMin = 180s;
constexpr base::Duration kDialTimeoutMax = 300s;
// A connection dropped longer than this after its dial was due starts the back-off over.
constexpr base::Duration kRetriesReset = 310s;

base::liveobjects::Profile& profile() { return base::liveobjects::Named("rpc.ClientConn"); }

std::string durationText(base::Duration d) { return base::flag::FormatDuration(d); }

// The control frames of a channel's running backend connections: options frames are applied and
// reported to the channel; a connection-failure notice runs the registered hooks.
class channelControl final : public ncControl {
 public:
  explicit channelControl(optionsChannel& channel) : channel_(channel) {}
  void handleServerOptions(netAddrConn& nc, conn& c, base::ByteView payload, bool encrypted) override {
    // On a running connection a refused options frame changes nothing and is not acted on.
    (void)rpc::handleServerOptions(nc, c, payload, encrypted, &channel_);
  }
  void connectionFailureHook(conn&, const ConnectionFailureStatus&) override { runClientConnectionFailureStatusHook(); }

 private:
  optionsChannel& channel_;  // the channel that owns this object
};

}  // namespace

// The dial function used when the options bring none. The plan's address is not passed on, since
// `nc` was made with its own. A plan without a clock leaves the dialer's default clock in place.
void dialBackend(std::shared_ptr<netAddrConn> nc, const dialPlan& plan) {
  ncDialSettings s;
  s.protocol = plan.protocol;
  s.delay = plan.delay;
  s.timeout = plan.timeout;
  s.security = plan.security;
  if (plan.clock) s.clock = plan.clock;
  nc->dialer(s);
}

// What the channel knows of one address. `nc` is empty between a disconnect and the redial, while
// the retry count, the failure notice and the status entry carry over to the next connection.
struct ClientConn::addrInfo {
  std::shared_ptr<netAddrConn> nc;
  std::shared_ptr<rpcstats::ClientConnStatus> connStatus;
  std::shared_ptr<const ConnectionFailureStatus> connectionFailureStatus;
  bool isConnectionFailureStatus = false;
  // Dials made since the last reset; it selects the back-off step for the next delay and time-out.
  int retries = 0;
  // When the dial is due, not when it was asked for, so it lies in the future while a redial
  // waits.
  base::TimePoint startTime;
  bool addrUp = false;
  bool lameduck = false;
  // What the balancer was last told. It differs from addrUp while a connected backend is in
  // lame-duck mode.
  bool balancerUp = false;
  // Set when the balancer heard EnterLameduck instead of Down, so that the return is told with the
  // matching ExitLameduck.
  bool enteredLameduck = false;
};

// A connection whose address was dropped by an update while it may still have calls to finish. The
// status entry is kept with it and goes when removeDraining runs.
struct ClientConn::drainingConn {
  std::shared_ptr<netAddrConn> nc;
  std::shared_ptr<rpcstats::ClientConnStatus> connStatus;
};

// Starting is separate from construction because start uses shared_from_this, which works only
// once a shared_ptr owns the channel. The addresses are taken out before the constructor moves
// from the other options.
std::shared_ptr<ClientConn> ClientConn::make(ClientConnOptions o) {
  std::vector<std::string> addrs = std::move(o.addrs);
  std::shared_ptr<ClientConn> cc(new ClientConn(o));
  cc->start(std::move(addrs));
  return cc;
}

// Most options are moved from, so lameducker_ and trace_ read the members balancer_ and addr_
// instead of `o`. Those two members must therefore be declared before the ones that read them.
ClientConn::ClientConn(ClientConnOptions& o)
    : addr_(std::move(o.target)),
      protocol_(std::move(o.protocol)),
      security_(std::move(o.security)),
      qos_(o.qos),
      requestedFDD_(o.requestedFDD),
      timeout_(o.timeout),
      ignoreLameduck_(o.ignoreLameduck),
      dial_(o.dial ? std::move(o.dial) : DialFunc(dialBackend)),
      interceptor_(std::move(o.interceptor)),
      balancer_(o.balancer ? std::move(o.balancer) : newDefaultBalancer()),
      lameducker_(dynamic_cast<Lameducker*>(balancer_.get())),
      alwaysSendCreds_(o.alwaysSendCreds),
      insecureDialUserID_(o.insecureDialUserID),
      isLocal_(o.isLocal),
      allowPSP_(o.allowPSP),
      netDial_(std::move(o.netDial)),
      defaultCallOpts_(std::move(o.defaultCallOpts)),
      control_(o.control ? std::move(o.control) : std::make_shared<channelControl>(*this)),
      watcher_(std::move(o.watcher)),
      clock_(std::move(o.clock)),
      noConnections_(ErrNoConnections().Err()),
      lameDuck_(ErrLameDuck().Err()),
      trace_(debug::logz::New("rpc.ClientConn", addr_)) {
  profile().Add(this);
  std::lock_guard lock(mu_);
  // No connection is up yet, so the channel starts out with the no-connections health.
  setHealth();
}

ClientConn::~ClientConn() {
  profile().Remove(this);
  // Close finishes the trace and sets trace_ to null, so a closed channel does not finish it a
  // second time here.
  if (trace_ != nullptr) trace_->Finish();
}

// With a watcher the given addresses are used only if the updater's thread is refused; otherwise
// the addresses come from the watcher's updates.
void ClientConn::start(std::vector<std::string> addrs) {
  if (watcher_) {
    {
      std::lock_guard lock(mu_);
      // Set before the thread exists: set afterwards, it could overwrite the updater's own reset
      // to false, and Close would wait forever.
      addrUpdaterRunning_ = true;
    }
    // The task holds a reference to the channel, so a channel with a watcher stays alive until
    // addrUpdater returns.
    const base::Error refused = base::RunInBackground([self = shared_from_this()] { self->addrUpdater(); });
    if (!refused) return;
    // The channel keeps the addresses it was made with.
    base::log::Errorf("%v: no thread for the address updater, so the channel follows no updates: %v", String(), refused);
    {
      std::lock_guard lock(mu_);
      addrUpdaterRunning_ = false;
    }
  }
  for (const std::string& addr : addrs) addrConn(addr);
}

std::string ClientConn::NextProtocol() const {
  std::lock_guard lock(mu_);
  return nextProtocol_;
}

void ClientConn::setNextProtocol(std::string protocol) {
  std::lock_guard lock(mu_);
  nextProtocol_ = std::move(protocol);
}

std::string ClientConn::String() const { return "rpc.ClientConn(" + addr_ + ")"; }

std::string clientConnString(const ClientConn* cc) { return cc == nullptr ? "<nil rpc.ClientConn>" : cc->String(); }

void ClientConn::ExemptFromOutboundACL(std::any key) {
  std::lock_guard lock(mu_);
  outboundACLKey_ = std::move(key);
}

bool ClientConn::IsExempt() const {
  std::lock_guard lock(mu_);
  // Only the key's type counts, not its value. A channel that was given no key holds an empty
  // std::any, whose type is void, and so is not exempt.
  return outboundACLKey_.type() == typeid(observability::policy::proxied::ClientKey);
}

// Takes mu_ unless the channel is closing, and returns false with mu_ released when it is. Close
// sets closing_ under the same mutex, so after a true result the channel stays open until
// unlock(). Call unlock() only after true.
bool ClientConn::lock() {
  mu_.lock();
  if (closing_.load()) {
    mu_.unlock();
    return false;
  }
  return true;
}

// Wakes the waiters each time, since a change made between lock() and here may be the one that a
// waiting call needs.
void ClientConn::unlock() {
  mu_.unlock();
  cv_.notify_all();
}

// The empty locked section is needed: a waiter that has tested its condition but is not yet asleep
// still holds mu_, and without the lock it would miss this notification.
void ClientConn::wakeWaiters() {
  { std::lock_guard lock(mu_); }
  cv_.notify_all();
}

void ClientConn::eventTrace(std::string_view line) { traceLine(std::string(line)); }

void ClientConn::traceLine(std::string line) {
  // The line is an argument and not the format, so a percent sign in an address or an error is
  // printed as it stands.
  if (trace_ != nullptr) trace_->Printf("%s", line);
}

// Compares the connection and not just the address, so that a late event from a replaced
// connection can be told from one of its successor. The caller holds mu_.
bool ClientConn::addressEntryIs(const std::string& addr, const netAddrConn* nc) {
  auto it = infos_.find(addr);
  return it != infos_.end() && it->second.nc.get() == nc;
}

// The caller holds mu_. An address without an entry is ignored.
void ClientConn::disconnect(const std::string& addr, bool mayRedial) {
  auto it = infos_.find(addr);
  if (it != infos_.end()) disconnectLocked(addr, it->second, mayRedial);
}

void ClientConn::removeDraining(const std::string& addr) {
  auto it = draining_.find(addr);
  if (it == draining_.end()) return;
  if (it->second.connStatus) rpcstats::DefaultManager().RemoveClientConnStatus(it->second.connStatus);
  draining_.erase(it);
}

void ClientConn::decActive() {
  const std::int64_t n = active_.fetch_sub(1) - 1;
  if (n < 0) {
    base::log::Errorf("BUG: active is negative: %v, conn: %#v", n, String());
    return;
  }
  // The mutex is taken only when Close may be waiting. If closing_ is set after this test, Close
  // reads the zero count itself, so no wake-up is lost.
  if (n == 0 && closing_.load()) wakeWaiters();
}

// Returns the address's connection, making and dialling one if there is none; null means the
// channel is closing. The first dial has retries 0 and so no delay, then counts as 1 for its
// time-out. If it fails, the second waits for back-off step 1 and takes its time-out from step 2.
// The connection is returned while its dial may still be pending.
std::shared_ptr<netAddrConn> ClientConn::addrConn(const std::string& addr) {
  if (!lock()) return nullptr;
  addrInfo& info = infos_[addr];
  if (info.nc) {
    std::shared_ptr<netAddrConn> nc = info.nc;
    unlock();
    return nc;
  }
  base::Duration delay{0};
  if (info.retries > 0) {
    if (RuntimeOptions().opt_in_client_connection_failure_status.Load() && info.isConnectionFailureStatus) {
      const ConnectionFailureStatus* st = info.connectionFailureStatus.get();
      if (auto v = base::log::V(2)) {
        v.Infof("ConnectionFailureStatus received, backoff %v", st ? st->ShortDebugString() : std::string());
      }
      // A notice that asks for no wait leaves the redial to the normal back-off.
      const std::optional<base::Duration> asked = st ? connectionFailureBackoff(*st) : std::nullopt;
      delay = asked ? *asked : observability::subsetting::timeutil::Backoff(kRedialMin, kRedialMax, info.retries);
      // A notice shapes one redial only; later ones follow the normal back-off unless a new notice
      // arrives.
      info.isConnectionFailureStatus = false;
    } else {
      delay = observability::subsetting::timeutil::Backoff(kRedialMin, kRedialMax, info.retries);
    }
  }
  ++info.retries;
  const base::Duration timeout =
      observability::subsetting::timeutil::Backoff(kDialTimeoutMin, kDialTimeoutMax, info.retries);

  auto status = rpcstats::DefaultManager().NewClientConnStatus(addr);
  // The backend connection is the entry's counter of calls in flight.
  std::shared_ptr<netAddrConn> nc = netAddrConn::make(*this, addr, status, control_);
  // The previous connection's status entry stays listed after a disconnect until its successor's
  // entry replaces it here.
  std::shared_ptr<rpcstats::ClientConnStatus> previous = std::exchange(info.connStatus, status);
  info.nc = nc;
  // Counting from the due time keeps the wait before the dial out of the age that disconnectLocked
  // compares with kRetriesReset.
  info.startTime = clock_->Now() + delay;
  traceLine(base::Sprintf("nc=%p will dial %s in %s with timeout %s (attempt number %v)", static_cast<const void*>(nc.get()),
                          addr, durationText(delay), durationText(timeout), info.retries));
  dialPlan plan{protocol_, addr, delay, timeout, security_, clock_};
  unlock();

  if (previous) rpcstats::DefaultManager().RemoveClientConnStatus(previous);
  // The task holds both the channel and the connection, so neither can go away during a dial that
  // may take minutes.
  if (base::Error refused = base::RunInBackground([self = shared_from_this(), nc, plan = std::move(plan)] {
        self->dial_(nc, plan);
      })) {
    // As a failed dial: the backend closes, and the redial's back-off paces the next attempt.
    nc->close(NoThreadStatus("dialling " + addr, refused));
  }
  return nc;
}

ClientChannelOptionSetter* ClientConn::optionSetter() { return dynamic_cast<ClientChannelOptionSetter*>(balancer_.get()); }

// Counts a connection once: a repeated report, or one from a connection that is no longer the
// address's current one, changes nothing. balance runs before setHealth, which reads the count it
// updates, and unlock then wakes the calls waiting for a backend.
void ClientConn::up(const netAddrConn* nc) {
  if (!lock()) return;
  auto it = infos_.find(nc->addr());
  if (it != infos_.end() && it->second.nc.get() == nc && !it->second.addrUp) {
    addrInfo& info = it->second;
    info.addrUp = true;
    balance(it->first, info);
    ++nup_;
    setHealth();
    traceLine(base::Sprintf("nc=%p %v is up (%d up, %d avail)", static_cast<const void*>(nc), it->first, nup_, balancerUp_));
  }
  unlock();
}

// May arrive before the connection is up. The mode is then only recorded, and a later up() leaves
// the backend out of the balancer unless lame-duck mode is ignored.
void ClientConn::duck(const netAddrConn* nc, bool lameduck) {
  if (!lock()) return;
  auto it = infos_.find(nc->addr());
  if (it != infos_.end() && it->second.nc.get() == nc && it->second.lameduck != lameduck) {
    addrInfo& info = it->second;
    info.lameduck = lameduck;
    balance(it->first, info);
    traceLine(base::Sprintf(lameduck ? "nc=%p %s in lame-duck mode (%d up, %d avail)"
                                     : "nc=%p %s no longer in lame-duck mode (%d up, %d avail)",
                            static_cast<const void*>(nc), it->first, nup_, balancerUp_));
    setHealth();
  }
  unlock();
}

// Tells the balancer only about changes, so balancerUp_ matches the entries whose balancerUp is
// set. For a Lameducker balancer, a backend that comes up, turns lame and recovers causes Up,
// EnterLameduck and ExitLameduck, and the count goes 1, 0, 1; other balancers get Up, Down and Up.
// The balancer is called with mu_ held, so these methods must not call back into code that takes
// it.
void ClientConn::balance(const std::string& addr, addrInfo& info) {
  const bool shouldBeUp = info.addrUp && (!info.lameduck || ignoreLameduck_);
  if (shouldBeUp && !info.balancerUp) {
    info.balancerUp = true;
    // enteredLameduck survives a disconnect, so a backend that went away while lame returns
    // through ExitLameduck, not Up.
    if (lameducker_ != nullptr && !info.lameduck && info.enteredLameduck && !ignoreLameduck_) {
      info.enteredLameduck = false;
      lameducker_->ExitLameduck(addr);
    } else {
      balancer_->Up(addr);
    }
    ++balancerUp_;
  } else if (!shouldBeUp && info.balancerUp) {
    info.balancerUp = false;
    if (lameducker_ != nullptr && info.lameduck && !info.enteredLameduck && !ignoreLameduck_) {
      info.enteredLameduck = true;
      lameducker_->EnterLameduck(addr);
    } else {
      balancer_->Down(addr);
    }
    --balancerUp_;
  }
}

// Derived from both counts, so it has to run after they change, with mu_ held. With two
// connections up and none in the balancer the health is lame duck; with none up it is no
// connections, whatever the mode.
void ClientConn::setHealth() {
  if (nup_ == 0) {
    health_.SetHealth(noConnections_);
  } else if (balancerUp_ == 0 && !ignoreLameduck_) {
    health_.SetHealth(lameDuck_);
  } else {
    health_.SetHealth(base::Error());
  }
}

void ClientConn::disconnectLocked(const std::string& addr, addrInfo& info, bool redial) {
  if (!info.nc) {
    base::log::Error("rpc.netAddrInfo: BUG: no connection set");
    return;
  }
  // Keeps the connection alive to the end of this function, although its entry no longer refers to
  // it.
  std::shared_ptr<netAddrConn> gone = std::move(info.nc);
  info.nc.reset();
  // Cleared before balance runs, so that a lost connection is reported as Down and not as entering
  // lame-duck mode.
  info.lameduck = false;
  // A dial due at 0s whose connection drops at 311s starts over with no delay; one that drops at
  // 309s keeps its count and waits for the back-off.
  if (clock_->Now() - info.startTime > kRetriesReset || !redial) info.retries = 0;
  if (info.addrUp) {
    info.addrUp = false;
    balance(addr, info);
    --nup_;
    traceLine(base::Sprintf("nc=%p %v is down (%d up, %d avail)", static_cast<const void*>(gone.get()), addr, nup_,
                            balancerUp_));
    setHealth();
  }
  if (!redial) return;
  // The redial needs another thread because mu_ is held here and redial takes it again through
  // addrConn.
  const base::Error refused = base::RunInBackground([self = shared_from_this(), addr, gone] { self->redial(addr, *gone); });
  if (!refused) return;
  // Without a thread the redial waits for its back-off on the channel's clock and runs on the
  // clock's timer thread, which it holds only for the locks it takes and the dial it starts.
  const base::Duration delay = observability::subsetting::timeutil::Backoff(kRedialMin, kRedialMax, info.retries);
  traceLine(base::Sprintf("no thread to redial %s (%v): trying again in %s", addr, refused, durationText(delay)));
  // The weak reference lets the channel go away while the timer is pending; the redial is then
  // skipped.
  base::AfterFunc(clock_, delay, [self = weak_from_this(), addr, gone = std::move(gone)] {
    if (std::shared_ptr<ClientConn> cc = self.lock()) cc->redial(addr, *gone);
  });
}

void ClientConn::redial(const std::string& addr, netAddrConn& gone) {
  // The connection may have closed on a server's connection-failure notice, which sets the delay
  // of the redial. Its lock is taken only here, without the channel's.
  if (gone.isConnectionFailureStatus()) {
    if (std::shared_ptr<const ConnectionFailureStatus> notice = gone.takeConnectionFailureStatus()) {
      setConnectionFailureStatus(addr, true, std::move(notice));
    }
  }
  // Reads the notice stored just above, so the order matters. If another caller has already
  // redialled the address, this only finds that connection.
  addrConn(addr);
}

void ClientConn::setConnectionFailureStatus(const std::string& addr, bool flag,
                                            std::shared_ptr<const ConnectionFailureStatus> status) {
  std::lock_guard lock(mu_);
  auto it = infos_.find(addr);
  if (it == infos_.end()) return;
  it->second.isConnectionFailureStatus = flag;
  it->second.connectionFailureStatus = std::move(status);
}

void ClientConn::setOKAD(const netAddrConn* nc, const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = infos_.find(nc->addr());
  // A name reported by a replaced connection is dropped, not put on its successor's status.
  if (it != infos_.end() && it->second.nc.get() == nc && it->second.connStatus) it->second.connStatus->SetOKAD(name);
}

// A null status means that a backend is available. Closing is tested first, then cancellation, so
// a cancelled call gets its own status even when a backend is up. A fail-fast call does not wait
// at all. Cancelling a waiting call takes effect when cv_ is next notified.
base::status::Status ClientConn::wait(std::unique_lock<std::mutex>& lock, const Call& call) {
  while (!closing_.load()) {
    if (std::shared_ptr<const base::status::Status> cancelled = call.cancelStatus.load()) return *cancelled;
    if (balancerUp_ > 0) return {};
    if (call.fail_fast) return ErrNoConnections();
    cv_.wait(lock);
  }
  return ErrClientClosing();
}

base::status::Status ClientConn::get(const Call& call, std::string& addr) {
  base::status::Status st;
  {
    std::unique_lock lock(mu_);
    st = wait(lock, call);
    // Counted while mu_ is still held from the closing test: Close sets closing_ under mu_ and
    // looks at the count later, so it cannot overlook this call.
    if (st.is_null()) active_.fetch_add(1);
  }
  cv_.notify_all();
  if (!st.is_null()) return st;
  if (auto v = base::log::V(2)) v.Infof("%v: balancer.Get(%s)...", String(), call.String());
  // Called without mu_, so the picked backend may go down before it is used; addrConn then makes a
  // new connection for the address.
  base::Result<std::string> picked = balancer_->Get(call);
  if (auto v = base::log::V(2)) {
    v.Infof("%v: balancer.Get(%s) = %s, %v", String(), call.String(), picked ? *picked : std::string(),
            picked ? base::Error() : picked.error());
  }
  if (!picked) {
    // No address was picked, so put will not run and the count has to be returned here.
    decActive();
    return rpcstatus::Default(picked.error(), rpcstatus::kError);
  }
  addr = std::move(*picked);
  return {};
}

void ClientConn::put(const std::string& addr, const Call& call) {
  // The balancer gets its pick back before the count drops, because at zero Close may go on to
  // close the balancer.
  balancer_->Put(addr, call);
  decActive();
  if (auto v = base::log::V(2)) v.Infof("%v: balancer.Put(%s, %s)", String(), addr, call.String());
}

// On success the call owes one put, which stopRPC or handleCallError makes when it clears call.nc.
// If the channel began to close after the pick, the put is made here.
base::status::Status ClientConn::pickBackend(Call& call) {
  std::string addr;
  if (base::status::Status st = get(call, addr); !st.is_null()) return st;
  std::shared_ptr<netAddrConn> nc = addrConn(addr);
  if (!nc) {
    put(addr, call);
    return base::status::Status(rpcstatus::RPCSpace(), rpcstatus::kUnreachable, "RPC Client is closing");
  }
  std::lock_guard lock(call.mu);
  // Overwriting a backend that is still set would lose its pick, and Close would then wait for it
  // without end.
  if (call.nc != nullptr) base::log::Fatal("cc.pickBackend: call.nc unexpectedly non-nil");
  call.nc = nc.get();
  if (observability::policy::rpcdefaults::ProxyHeaderAsRequestExtension().Load() && protocol_.starts_with("tcp")) {
    if (!call.req) call.req = newRequestHeader();
    // The address the socket reached; the backend's own address while none is installed.
    std::shared_ptr<conn> c = nc->connection();
    addProxyHeader(*call.req, c && !c->raddr().empty() ? c->raddr().address : addr, addr_, call.effective_qos);
  }
  return {};
}

void ClientConn::stopRPC(Call& call) {
  netAddrConn* nc;
  {
    std::lock_guard lock(call.mu);
    // Exchanging under the call's lock lets just one of stopRPC and handleCallError see the
    // backend, so the pick is returned once.
    nc = std::exchange(call.nc, nullptr);
  }
  if (nc == nullptr) return;
  nc->removeCall(call.id, &call);
  put(nc->addr(), call);
}

// Records the status, detaches the call and, for an error that concerns the connection, closes the
// backend. A status from another space is stored unchanged and treated as a client error, which
// leaves the backend open for other calls.
void ClientConn::handleCallError(Call& call, const base::status::Status& st) {
  rpcstatus::Code code;
  netAddrConn* nc;
  {
    std::lock_guard lock(call.mu);
    if (st.space() == rpcstatus::RPCSpace()) {
      (void)call.setStatusLocked(st.code(), st.message());
      code = st.code();
    } else {
      call.status = st;
      code = rpcstatus::kClientError;
    }
    nc = std::exchange(call.nc, nullptr);
  }
  if (code == rpcstatus::kClientError && st.space() != rpcstatus::RPCSpace()) {
    if (auto v = base::log::V(2)) v.Infof("%v: handleCallError setStatus(%s)", call.String(), st.String());
  }
  if (nc == nullptr) return;
  // Copied while the call still has the backend: after the put below, `nc` is only compared and no
  // longer followed.
  const std::string addr = nc->addr();
  nc->removeCall(call.id, &call);
  put(addr, call);
  if (code != rpcstatus::kError && code != rpcstatus::kUnreachable) return;
  std::shared_ptr<netAddrConn> failed;
  if (lock()) {
    auto it = infos_.find(addr);
    // The owning reference comes from the table. If the address already has another connection,
    // there is nothing left to close.
    if (it != infos_.end() && it->second.nc.get() == nc) failed = it->second.nc;
    unlock();
  }
  if (!failed) return;
  // Without a thread the close runs here: the call holds no lock of the channel or the backend.
  if (base::Error refused = base::RunInBackground([failed, st] { failed->close(st); })) failed->close(st);
}

void ClientConn::EnableBdpEstimator(std::uint64_t ceiling) {
  // The references are collected under mu_ and used after it is released, so the connections' own
  // methods run without the channel's lock.
  std::vector<std::shared_ptr<netAddrConn>> backends;
  {
    std::lock_guard lock(mu_);
    maxBdpEstimate_ = ceiling;
    for (const auto& [addr, info] : infos_) {
      if (info.nc) backends.push_back(info.nc);
    }
  }
  for (const auto& nc : backends) {
    if (!nc->closingStatus().is_null()) continue;
    if (std::shared_ptr<conn> c = nc->connection()) c->enableBdpEstimator(ceiling);
  }
}

bdpEstimator* ClientConn::TestOnlyGetBdpEstimator() const {
  std::lock_guard lock(mu_);
  for (const auto& [addr, info] : infos_) {
    if (!info.nc) continue;
    if (std::shared_ptr<conn> c = info.nc->connection(); c && c->estimator() != nullptr) return c->estimator();
  }
  return nullptr;
}

// Accepts a null channel, for which it returns an UNREACHABLE error where a member call would have
// no object.
base::Error closeClientConn(ClientConn* cc) {
  if (cc == nullptr) {
    if (auto v = base::log::V(2)) v.Infof("%v: Close", clientConnString(cc));
    return base::status::Status(rpcstatus::RPCSpace(), rpcstatus::kUnreachable, "cc not connected before closing").Err();
  }
  return cc->Close();
}

// Only the first caller does the work. A later or concurrent one returns at once without an error,
// possibly before the first has finished.
base::Error ClientConn::Close() {
  if (auto v = base::log::V(2)) v.Infof("%v: Close", String());
  if (!lock()) return {};
  closing_.exchange(true);
  unlock();
  // Has to come before the wait below: closing the watcher is what lets addrUpdater leave its loop
  // and clear addrUpdaterRunning_.
  if (watcher_) (void)watcher_->Close();

  std::vector<std::shared_ptr<netAddrConn>> conns, drains;
  std::vector<std::shared_ptr<rpcstats::ClientConnStatus>> entries;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !addrUpdaterRunning_; });
    for (auto& [addr, info] : infos_) {
      if (info.nc) {
        // Saved first, because disconnectLocked moves the connection out of the entry.
        conns.push_back(info.nc);
        disconnectLocked(addr, info, false);
      }
      if (info.connStatus) entries.push_back(std::move(info.connStatus));
    }
    for (auto& [addr, d] : draining_) {
      drains.push_back(std::move(d.nc));
      if (d.connStatus) entries.push_back(std::move(d.connStatus));
    }
    infos_.clear();
    draining_.clear();
  }
  cv_.notify_all();

  // Each connection is closed here rather than drained first: a drained idle connection would
  // close itself on a task of its own, which could reach the channel after Close returned. The
  // calls in flight get the closing status either way.
  for (const auto& nc : drains) nc->close(ErrClientClosing());
  for (const auto& nc : conns) nc->close(ErrClientClosing());
  for (const auto& entry : entries) rpcstats::DefaultManager().RemoveClientConnStatus(entry);

  {
    std::unique_lock lock(mu_);
    // Each active call still owes the balancer a Put, so the balancer is closed only after the
    // last one has been returned.
    while (nup_ >= 1 || active_.load() > 0) {
      if (auto v = base::log::V(2)) v.Infof("%v: shutting down: up=%d, active=%d", String(), nup_, active_.load());
      cv_.wait(lock);
    }
  }
  cv_.notify_all();

  if (auto v = base::log::V(2)) v.Infof("%v: balancer.Close", String());
  base::Error err = balancer_->Close();
  profile().Remove(this);
  std::lock_guard lock(mu_);
  if (trace_ != nullptr) {
    if (err) trace_->Errorf("balancer.Close() = %v", err);
    trace_->Finish();
    trace_ = nullptr;
  }
  return err;
}

// Applies updates until the watcher has no more. A failed update is traced and leaves the current
// addresses in use.
void ClientConn::addrUpdater() {
  while (std::optional<AddrUpdate> u = watcher_->Next()) {
    if (u->Err) {
      std::lock_guard lock(mu_);
      if (trace_ != nullptr) trace_->Errorf("address update failed: %v", u->Err);
      continue;
    }
    update(u->Addrs);
  }
  {
    std::lock_guard lock(mu_);
    // Cleared under mu_ before the notification, so that Close cannot miss the change between its
    // test and its sleep.
    addrUpdaterRunning_ = false;
  }
  cv_.notify_all();
}

// Moves the channel to a new address set. With entries a and b and the update b, c, c, the
// connection to a is drained, b is left alone and c is dialled once. An empty update drains them
// all.
void ClientConn::update(const std::vector<std::string>& addrs) {
  const std::set<std::string> wanted(addrs.begin(), addrs.end());
  std::vector<std::string> added;
  std::vector<std::shared_ptr<netAddrConn>> leaving;
  std::vector<std::shared_ptr<rpcstats::ClientConnStatus>> dropped;
  if (!lock()) return;
  for (const std::string& addr : wanted) {
    if (!infos_.contains(addr)) added.push_back(addr);
  }
  for (auto it = infos_.begin(); it != infos_.end();) {
    if (wanted.contains(it->first)) {
      ++it;
      continue;
    }
    addrInfo& info = it->second;
    if (info.nc) {
      // Kept under its address until its close removes it (removeDraining).
      draining_[it->first] = drainingConn{info.nc, info.connStatus};
      leaving.push_back(info.nc);
      disconnectLocked(it->first, info, false);
    } else if (info.connStatus) {
      // An entry that is waiting for its redial has a status but no connection, so the status has
      // to be removed here.
      dropped.push_back(info.connStatus);
    }
    it = infos_.erase(it);
  }
  // Released before the steps below because addrConn takes mu_ itself, and the mutex is not
  // recursive.
  unlock();
  for (const auto& entry : dropped) rpcstats::DefaultManager().RemoveClientConnStatus(entry);
  for (const auto& nc : leaving) nc->drain();
  for (const std::string& addr : added) addrConn(addr);
}

}  // namespace rpc
