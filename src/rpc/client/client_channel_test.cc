/*
 * Runs ClientConn against a faked dial, balancer, address watcher and clock, so that a test
 * decides when a backend connects, fails or enters lame duck. The channel starts a dial, FakeDial
 * records it, and the test waits for it with at(n) and answers through up, duck or close on the
 * connection. Results are read from the balancer's recorded operations, the channel's health and
 * the plan of the next dial attempt. Later tests replace the faked dial with real test servers on
 * loopback, and there they poll, because connecting happens on other threads. Tests that open
 * several channels in turn close and reset the fixture's channel before opening the next.
 */
#include "rpc/client/client_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/liveobjects/liveobjects.h"
#include "base/os/socket.h"
#include "base/status/init.h"
#include "base/testutil/scoped_flag.h"
#include "rpc/call/call.h"
#include "rpc/call/call_info.h"
#include "rpc/conn/bdp_estimator.h"
#include "rpc/conn/conn.h"
#include "rpc/conn/net_dial.h"
#include "rpc/conn/security.h"
#include "rpc/core/errors.h"
#include "rpc/hooks/call_monitors.h"
#include "rpc/observability/policy/proxied/proxied.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/observability/stats/rpcstats/manager.h"
#include "rpc/observability/subsetting/ambrevel/ambrevel.h"
#include "rpc/observability/subsetting/subset/subset.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"
#include "rpc/testing/test_protocol.h"
#include "rpc/testing/test_server.h"

namespace rpc {
namespace {

using namespace std::chrono_literals;

// Every dial attempt the channel starts, in order; the test plays the dial's part.
class FakeDial {
 public:
  // Holds the connection by shared pointer and the plan by value, so both stay valid after the
  // dial function has returned.
  struct Attempt {
    std::shared_ptr<netAddrConn> nc;
    dialPlan plan;
  };

  // The function returns without dialing, so the connection stays pending until the test reports
  // on it. It shares the state rather than pointing at this object: after `dial = FakeDial()` an
  // earlier channel goes on recording into its own old list, not the new one.
  DialFunc func() {
    return [state = state_](std::shared_ptr<netAddrConn> nc, const dialPlan& plan) {
      std::lock_guard lock(state->mu);
      state->attempts.push_back({std::move(nc), plan});
      state->cv.notify_all();
    };
  }
  // Waits for attempt `n` (from 0).
  Attempt at(std::size_t n) {
    // Needs n + 1 recorded attempts, so at(1) returns once the first redial has been started. On a
    // time-out the test is marked failed and the result has a null connection.
    std::unique_lock lock(state_->mu);
    if (!state_->cv.wait_for(lock, 10s, [&] { return state_->attempts.size() > n; })) {
      ADD_FAILURE() << "no dial attempt " << n;
      return {};
    }
    // Copied out under the lock, because a later attempt can make the vector move its elements.
    return state_->attempts[n];
  }
  // Does not wait: it tells how many dials have been recorded up to this moment.
  std::size_t count() {
    std::lock_guard lock(state_->mu);
    return state_->attempts.size();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Attempt> attempts;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Records what the channel tells it; Get hands out the first address that is up.
class RecordingBalancer : public ConcurrencySafeBalancer {
 public:
  base::Error Close() override {
    record("Close");
    return closeErr;
  }
  void Down(const std::string& addr) override {
    // Recording comes before the lock because record takes the same mutex, which is not recursive;
    // the other order would deadlock. Up follows the same order.
    record("Down " + addr);
    std::lock_guard lock(mu_);
    up_.erase(addr);
  }
  // With nothing up it fails with a plain error that carries no status. Otherwise the set's order
  // decides: with "b:2" and "a:1" up, it hands out "a:1".
  base::Result<std::string> Get(const Call&) override {
    std::lock_guard lock(mu_);
    if (up_.empty()) return base::Fail(base::Error("nothing up"));
    return *up_.begin();
  }
  std::string Name() const override { return "recording"; }
  void Put(const std::string&, const Call&) override {}
  void Up(const std::string& addr) override {
    record("Up " + addr);
    std::lock_guard lock(mu_);
    up_.insert(addr);
  }
  // Returns a copy, since the channel may record from its background tasks while the test
  // compares.
  std::vector<std::string> ops() {
    std::lock_guard lock(mu_);
    return ops_;
  }

  // No error by default. It is read without the lock, so a test sets it before the channel is
  // closed.
  base::Error closeErr;

 protected:
  void record(std::string op) {
    std::lock_guard lock(mu_);
    ops_.push_back(std::move(op));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> ops_;
  std::set<std::string> up_;
};

// Being a Lameducker as well makes the channel report Enter and Exit where a plain balancer hears
// Down and Up. The set of up addresses is not touched here, so Get would still hand out a backend
// in lame duck; keeping calls away from it is left to the channel, which the LameDuck test checks.
class LameduckBalancer final : public RecordingBalancer, public Lameducker {
 public:
  void EnterLameduck(const std::string& addr) override { record("Enter " + addr); }
  void ExitLameduck(const std::string& addr) override { record("Exit " + addr); }
};

// Address sets handed to the channel one by one.
class FakeWatcher final : public AddrWatcher {
 public:
  // Wakes a Next that is blocked; without the notification the channel's updater task could wait
  // forever.
  base::Error Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }
  std::optional<AddrUpdate> Next() override {
    std::unique_lock lock(mu_);
    // Blocks until there is an update or the watcher is closed. Closing wins over updates still
    // queued: they are dropped and the empty result ends the stream.
    cv_.wait(lock, [this] { return closed_ || !pending_.empty(); });
    if (closed_) return std::nullopt;
    AddrUpdate u = std::move(pending_.front());
    pending_.erase(pending_.begin());
    return u;
  }
  // An update is the whole set of addresses, not a change to it: sending {"b:2"} after {"a:1",
  // "b:2"} means that a:1 has left. Updates are delivered in the order sent.
  void send(std::vector<std::string> addrs) {
    std::lock_guard lock(mu_);
    pending_.push_back({std::move(addrs), {}});
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::vector<AddrUpdate> pending_;
};

base::status::Status statusOf(const base::Error& err) { return base::status::FromError(err).first; }

// The status the tests close a connection with when they play a refused dial or a lost connection.
base::status::Status unreachable(std::string message) {
  return base::status::Status(rpcstatus::RPCSpace(), rpcstatus::kUnreachable, std::move(message));
}

class ClientConnTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture in the same process, so these initialisers have to
  // tolerate being called again.
  void SetUp() override {
    base::status::Init();
    rpcstatus::Init();
    observability::policy::rpcdefaults::Init();
    observability::subsetting::subset::Init();
    observability::subsetting::ambrevel::Init();
    Init();
  }
  void TearDown() override {
    // Close waits for calls that still hold a backend, so a test that picked one must give it back
    // or this blocks. A channel the test already closed passes too, because later Close calls
    // return no error.
    if (cc) {
      EXPECT_FALSE(cc->Close());
    }
  }

  // The fixture's dial and balancer are read at this point, so a test that wants other ones must
  // replace them before calling open. With an empty address list there is nothing to dial.
  std::shared_ptr<ClientConn> open(std::vector<std::string> addrs, bool ignoreLameduck = false) {
    ClientConnOptions o;
    o.target = "backend.example:443";
    o.addrs = std::move(addrs);
    o.ignoreLameduck = ignoreLameduck;
    o.dial = dial.func();
    o.balancer = balancer;
    o.clock = clock;
    cc = ClientConn::make(std::move(o));
    return cc;
  }
  // A channel's options for real servers at `addrs`, reported to the fixture's balancer.
  ClientConnOptions toServers(std::vector<std::string> addrs) {
    // Sets neither dial nor clock, so the channel uses the connection's own dialer and real time
    // unless the test fills them in.
    ClientConnOptions o;
    o.target = "svc.example";
    o.addrs = std::move(addrs);
    o.balancer = balancer;
    return o;
  }
  // The first dial of the channel's only address, reported as a success.
  std::shared_ptr<netAddrConn> connectFirst() {
    auto nc = dial.at(0).nc;
    cc->up(nc.get());
    return nc;
  }

  // Moves only when a test advances it. Back-off delays are therefore read from the recorded plan
  // and never waited out.
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  FakeDial dial;
  std::shared_ptr<RecordingBalancer> balancer = std::make_shared<RecordingBalancer>();
  std::shared_ptr<ClientConn> cc;
};

TEST_F(ClientConnTest, TextFormsAndExemption) {
  open({});
  EXPECT_EQ(clientConnString(cc.get()), "rpc.ClientConn(backend.example:443)");
  EXPECT_EQ(clientConnString(nullptr), "<nil rpc.ClientConn>");
  EXPECT_FALSE(cc->IsExempt());
  // A value of another type than ClientKey is ignored, so the exemption depends on what the
  // std::any holds and not on its being set.
  cc->ExemptFromOutboundACL(std::string("not the key"));
  EXPECT_FALSE(cc->IsExempt());
  cc->ExemptFromOutboundACL(observability::policy::proxied::ClientKey{});
  EXPECT_TRUE(cc->IsExempt());
}

TEST_F(ClientConnTest, DialDelaysAndTimeouts) {
  open({"a:1"});
  const dialPlan first = dial.at(0).plan;
  EXPECT_EQ(first.addr, "a:1");
  EXPECT_EQ(first.protocol, "tcp");
  EXPECT_EQ(first.delay, 0s);
  // The dial's limit varies within a range whose upper end is 1.3 times the lower: 180 s times 1.3
  // is 234 s. The first redial's 100 to 130 ms below has the same ratio.
  EXPECT_GE(first.timeout, 180s);
  EXPECT_LE(first.timeout, 234s);

  // Closing the pending connection is how a dial reports failure, and it makes the channel plan
  // the next attempt.
  dial.at(0).nc->close(unreachable("refused"));
  const dialPlan second = dial.at(1).plan;
  EXPECT_GE(second.delay, 100ms);
  EXPECT_LE(second.delay, 130ms);
}

// One channel runs through the whole table, so the cases depend on their order: case i closes
// attempt i and reads the delay of attempt i + 1. The negative case expects the third redial's
// step, which shows that a redial whose delay came from a notice still counts as a retry.
TEST_F(ClientConnTest, ConnectionFailureNoticeSetsTheRedialDelay) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> backoffSeconds;  // none: a notice without a back-off
    base::Duration min, max;
  };
  // Delays taken from a notice are held between 100 ms and 300 s, so 0 becomes 100 ms and 86400 s
  // becomes 300 s. The last value tests overflow: 2^55 + 5 seconds in nanoseconds, wrapped to 64
  // bits, would be exactly 5 s, since 2^55 times 10^9 is a multiple of 2^64. The expected 300 s
  // tells a clamped result from a wrapped one.
  const Case cases[] = {
      {"absent", std::nullopt, 100ms, 130ms},  // the first redial: one back-off step
      {"five seconds", 5, 5s, 5s},
      {"negative", -3, 131ms, 220ms},  // as absent: the third redial's back-off step
      {"zero", 0, 100ms, 100ms},
      {"a day", 86400, 300s, 300s},
      {"past the nanoseconds' range", (std::int64_t{1} << 55) + 5, 300s, 300s},
  };
  open({"a:1"});
  std::size_t attempt = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto notice = std::make_shared<ConnectionFailureStatus>();
    // Without a value the back-off field stays unset, which is a different case from a back-off of
    // zero.
    if (c.backoffSeconds) notice->mutable_backoff()->set_seconds(*c.backoffSeconds);
    // The notice has to arrive before the close, because the redial that the close starts is what
    // takes over its back-off.
    cc->setConnectionFailureStatus("a:1", true, notice);
    dial.at(attempt).nc->close(unreachable("refused"));
    // Waiting for the next attempt also ensures that this case's redial is planned before the next
    // case sends its notice.
    const dialPlan next = dial.at(++attempt).plan;
    EXPECT_GE(next.delay, c.min);
    EXPECT_LE(next.delay, c.max);
  }
}

TEST_F(ClientConnTest, RetriesStartOverAfterALongLivedConnection) {
  open({"a:1"});
  connectFirst();
  // The connection has been up for 311 s of fake time when it is lost, so its redial starts at
  // once. Attempt 1 never comes up, so losing it brings back the ordinary first step of at least
  // 100 ms.
  clock->Advance(311s);
  dial.at(0).nc->close(unreachable("reset"));
  EXPECT_EQ(dial.at(1).plan.delay, 0s);
  dial.at(1).nc->close(unreachable("reset"));
  EXPECT_GE(dial.at(2).plan.delay, 100ms);
}

TEST_F(ClientConnTest, LameDuck) {
  struct Case {
    const char* name;
    bool ignoreLameduck;
    bool lameducker;
    std::vector<std::string> ops;  // what the balancer hears: up, duck(true), duck(false)
    bool healthyInLameDuck;
  };
  const Case cases[] = {
      {"plain balancer", false, false, {"Up a:1", "Down a:1", "Up a:1"}, false},
      {"lame-duck balancer", false, true, {"Up a:1", "Enter a:1", "Exit a:1"}, false},
      {"lame duck ignored", true, true, {"Up a:1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder makes at(0) this case's own first dial instead of the previous channel's.
    dial = FakeDial();
    balancer = c.lameducker ? std::make_shared<LameduckBalancer>() : std::make_shared<RecordingBalancer>();
    open({"a:1"}, c.ignoreLameduck);
    EXPECT_TRUE(statusOf(cc->HealthWatcher().Current()).SameRecord(ErrNoConnections()));
    auto nc = connectFirst();
    EXPECT_FALSE(cc->HealthWatcher().Current());

    cc->duck(nc.get(), true);
    Call call;
    // A fail-fast call gets its status at once; a patient one would block in get while the only
    // backend is in lame duck.
    call.fail_fast = true;
    std::string addr;
    if (c.healthyInLameDuck) {
      EXPECT_FALSE(cc->HealthWatcher().Current());
      EXPECT_TRUE(cc->get(call, addr).is_null());
      // Gives back what get counted; otherwise the Close at the end of the case would wait
      // forever.
      cc->put(addr, call);
    } else {
      EXPECT_TRUE(statusOf(cc->HealthWatcher().Current()).SameRecord(ErrLameDuck()));
      EXPECT_TRUE(cc->get(call, addr).SameRecord(ErrNoConnections()));
    }
    cc->duck(nc.get(), true);  // already in lame duck: nothing
    cc->duck(nc.get(), false);
    EXPECT_FALSE(cc->HealthWatcher().Current());
    // Compared after the repeated duck(true), so a second Down or Enter for the same state would
    // show up as an extra entry.
    EXPECT_EQ(balancer->ops(), c.ops);
    EXPECT_FALSE(cc->Close());
    cc.reset();
  }
}

TEST_F(ClientConnTest, StaleReportsChangeNothing) {
  open({"a:1"});
  // The channel tells stale reports from current ones by comparing connection pointers. Holding
  // the old connection keeps its address from being reused for the new one, which would make the
  // two look alike.
  auto old = dial.at(0).nc;
  old->close(unreachable("refused"));
  auto current = dial.at(1).nc;
  cc->up(old.get());
  cc->duck(old.get(), true);
  // Empty although both up and duck were called: the address now belongs to attempt 1, so reports
  // for attempt 0 reach neither the balancer nor the health.
  EXPECT_TRUE(balancer->ops().empty());
  EXPECT_TRUE(statusOf(cc->HealthWatcher().Current()).SameRecord(ErrNoConnections()));

  cc->up(current.get());
  cc->up(current.get());  // already up
  cc->duck(old.get(), true);
  EXPECT_EQ(balancer->ops(), std::vector<std::string>{"Up a:1"});
  EXPECT_FALSE(cc->HealthWatcher().Current());
}

// How many backend status entries the pages would show under `name`.
int StatusEntriesNamed(const std::string& name) {
  int n = 0;
  for (const auto& s : observability::stats::rpcstats::DefaultManager().snapshotClientConnStatuses().Snaps) {
    // The comparison adds 0 or 1, so a name shown by two entries would count as 2 and fail a test
    // that expects one.
    n += s.OKAD == name;
  }
  return n;
}

TEST_F(ClientConnTest, TheServersNameReachesOnlyTheCurrentBackendsStatusEntry) {
  open({"a:1"});
  auto old = dial.at(0).nc;
  old->close(unreachable("refused"));
  auto current = dial.at(1).nc;
  cc->setOKAD(old.get(), "/okad/stale-server");
  // This backend has not been reported up yet. Being the address's current connection is enough
  // for its name to be taken.
  cc->setOKAD(current.get(), "/okad/current-server");
  EXPECT_EQ(StatusEntriesNamed("/okad/stale-server"), 0);
  EXPECT_EQ(StatusEntriesNamed("/okad/current-server"), 1);
}

TEST_F(ClientConnTest, WaitingForABackend) {
  open({"a:1"});
  Call failFast;
  failFast.fail_fast = true;
  std::string addr;
  EXPECT_TRUE(cc->get(failFast, addr).SameRecord(ErrNoConnections()));
  EXPECT_EQ(cc->activeCalls(), 0);

  Call patient;
  // The lambda refers to the test's locals, so the future has to be collected before they go out
  // of scope.
  auto waiting = std::async(std::launch::async, [&] {
    std::string got;
    base::status::Status st = cc->get(patient, got);
    return std::make_pair(st, got);
  });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  // The result is the same if the thread has not reached get by now: it then finds the backend up
  // and does not wait.
  connectFirst();
  auto [st, got] = waiting.get();
  EXPECT_TRUE(st.is_null()) << st.String();
  EXPECT_EQ(got, "a:1");
  // A successful get leaves the call counted until put, whereas the failed fail-fast get above
  // left the count at 0.
  EXPECT_EQ(cc->activeCalls(), 1);
  cc->put(got, patient);
  EXPECT_EQ(cc->activeCalls(), 0);
}

TEST_F(ClientConnTest, CancellationWakesAWaitingCall) {
  open({"a:1"});
  Call call;
  auto waiting = std::async(std::launch::async, [&] {
    std::string addr;
    return cc->get(call, addr);
  });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  // The status is stored before the wake-up. In the other order the waiter could wake, see no
  // cancellation and go back to waiting.
  call.cancelStatus.store(std::make_shared<const base::status::Status>(ErrCancelled()));
  cc->wakeWaiters();
  EXPECT_TRUE(waiting.get().SameRecord(ErrCancelled()));
  EXPECT_EQ(cc->activeCalls(), 0);
}

TEST_F(ClientConnTest, BalancerErrorsBecomeCallStatuses) {
  // Replaces only Get, so the backend still comes up normally and the failure arises at the pick
  // itself.
  struct failing final : RecordingBalancer {
    base::Result<std::string> Get(const Call&) override { return base::Fail(err); }
    base::Error err;
  };
  auto b = std::make_shared<failing>();
  balancer = b;
  open({"a:1"});
  connectFirst();
  const base::status::Status own(rpcstatus::RPCSpace(), rpcstatus::kServerError, "overloaded");
  // A plain error becomes kError in the RPC space, while an error that carries an RPC status keeps
  // its own code.
  const std::pair<base::Error, rpcstatus::Code> cases[] = {
      {base::Error("no pick"), rpcstatus::kError},
      {own.Err(), rpcstatus::kServerError},
  };
  for (const auto& [err, code] : cases) {
    SCOPED_TRACE(err.message());
    b->err = err;
    Call call;
    std::string addr;
    base::status::Status st = cc->get(call, addr);
    EXPECT_EQ(st.space(), rpcstatus::RPCSpace());
    EXPECT_EQ(st.code(), code);
    // The call is no longer counted after a failed pick, so no put is due for it.
    EXPECT_EQ(cc->activeCalls(), 0);
  }
}

TEST_F(ClientConnTest, CloseWaitsForCallsInFlight) {
  open({"a:1"});
  connectFirst();
  Call call;
  // This pick raises the in-flight count to 1, and that count is what holds up the Close started
  // below.
  ASSERT_TRUE(cc->pickBackend(call).is_null());
  ASSERT_NE(call.nc, nullptr);
  auto closing = std::async(std::launch::async, [&] { return cc->Close(); });
  EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout);
  // Gives back the last backend in use, which lets the blocked Close return.
  cc->stopRPC(call);
  EXPECT_EQ(call.nc, nullptr);
  EXPECT_FALSE(closing.get());
  EXPECT_FALSE(cc->Close());

  Call late;
  EXPECT_TRUE(cc->pickBackend(late).SameRecord(ErrClientClosing()));
  base::status::Status missing = statusOf(closeClientConn(nullptr));
  EXPECT_EQ(missing.code(), rpcstatus::kUnreachable);
  EXPECT_EQ(missing.message(), "cc not connected before closing");
  // Zero while the fixture still holds the channel: the live-object count ends at Close and not at
  // destruction.
  EXPECT_EQ(base::liveobjects::Named("rpc.ClientConn").Count(), 0u);
}

TEST_F(ClientConnTest, CloseReturnsTheBalancerError) {
  balancer->closeErr = base::Error("balancer stuck");
  open({"a:1"});
  EXPECT_EQ(cc->Close().message(), "balancer stuck");
  cc.reset();
}

TEST_F(ClientConnTest, CallErrors) {
  struct Case {
    rpcstatus::Code code;
    bool redialled;
  };
  // An unreachable backend is closed and dialled again; a client error concerns only the call and
  // leaves the connection in place.
  for (const Case& c : {Case{rpcstatus::kUnreachable, true}, Case{rpcstatus::kClientError, false}}) {
    SCOPED_TRACE(c.code);
    dial = FakeDial();
    open({"a:1"});
    auto nc = connectFirst();
    Call call;
    ASSERT_TRUE(cc->pickBackend(call).is_null());
    cc->handleCallError(call, base::status::Status(rpcstatus::RPCSpace(), c.code, "send failed"));
    EXPECT_EQ(call.nc, nullptr);
    EXPECT_EQ(cc->activeCalls(), 0);
    {
      // The call's status is read under the call's lock, as other threads may set it while a call
      // is live.
      std::lock_guard lock(call.mu);
      EXPECT_EQ(call.status.code(), c.code);
      EXPECT_EQ(call.status.message(), "send failed");
    }
    if (c.redialled) {
      // The backend is closed in the background, so at(1) has to wait for the redial. No fake time
      // has passed since the connection came up, so the first back-off step applies and not the
      // immediate redial of a long-lived connection.
      const dialPlan redial = dial.at(1).plan;
      EXPECT_GE(redial.delay, 100ms);
      EXPECT_LE(redial.delay, 130ms);
      EXPECT_EQ(statusOf(nc->closingStatus().Err()).message(), "send failed");
    } else {
      // The address still maps to the same connection, and addrConn would have started a second
      // dial if it had been dropped.
      EXPECT_EQ(cc->addrConn("a:1"), nc);
      EXPECT_EQ(dial.count(), 1u);
    }
    EXPECT_FALSE(cc->Close());
    cc.reset();
  }
}

TEST_F(ClientConnTest, ProxyHeaderOnlyForTCP) {
  base::testutil::ScopedFlag on("rpc_proxy_header_as_request_extension", "true");
  for (const char* protocol : {"tcp", "tcp6", "unix"}) {
    SCOPED_TRACE(protocol);
    dial = FakeDial();
    ClientConnOptions o;
    o.target = "svc.example";
    o.addrs = {"a:1"};
    o.protocol = protocol;
    o.dial = dial.func();
    o.balancer = balancer = std::make_shared<RecordingBalancer>();
    cc = ClientConn::make(std::move(o));
    connectFirst();
    Call call;
    call.effective_qos = host::netqos::AF2;
    ASSERT_TRUE(cc->pickBackend(call).is_null());
    // A prefix test, so "tcp6" is expected to get the header as well and only "unix" goes without.
    const bool tcp = std::string_view(protocol).starts_with("tcp");
    // The call starts without a request message, so one being there after the pick means that it
    // was made to carry the header.
    ASSERT_EQ(call.req != nullptr, tcp);
    if (tcp) {
      ASSERT_TRUE(call.req->request_extensions().HasExtension(ProxyHeader::message_set_extension));
      const ProxyHeader& ph = call.req->request_extensions().GetExtension(ProxyHeader::message_set_extension);
      // The destination is the backend that was picked, while the original target is the name the
      // channel was made with.
      EXPECT_EQ(ph.proxy_dest(), "a:1");
      EXPECT_EQ(ph.original_target(), "svc.example");
      EXPECT_FALSE(ph.username().empty());
      EXPECT_TRUE(ph.has_build_target());
      // Follows from the AF2 class set on the call above.
      EXPECT_EQ(ph.traffic_class(), 2);
      EXPECT_TRUE(ph.has_cl());
      EXPECT_FALSE(ph.has_created_by_okad_lb());
    }
    // Close below waits for this backend to be given back.
    cc->stopRPC(call);
    EXPECT_FALSE(cc->Close());
    cc.reset();
  }
}

TEST_F(ClientConnTest, AddressUpdatesDialNewBackendsAndDrainLeavingOnes) {
  auto watcher = std::make_shared<FakeWatcher>();
  ClientConnOptions o;
  o.target = "svc.example";
  o.watcher = watcher;
  o.dial = dial.func();
  o.balancer = balancer;
  cc = ClientConn::make(std::move(o));
  watcher->send({"a:1", "b:2"});
  // The two dials run on tasks of their own and may be recorded in either order, so connections
  // are looked up by address and not by attempt number.
  std::map<std::string, std::shared_ptr<netAddrConn>> byAddr;
  for (std::size_t i = 0; i < 2; ++i) {
    auto attempt = dial.at(i);
    byAddr[attempt.plan.addr] = attempt.nc;
    cc->up(attempt.nc.get());
  }
  ASSERT_EQ(byAddr.size(), 2u);
  watcher->send({"b:2"});
  // The updater task applies the new set at its own pace, so the test polls for up to about two
  // seconds. A backend that leaves is drained rather than closed at once.
  for (int i = 0; i < 2000 && !byAddr["a:1"]->draining(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(byAddr["a:1"]->draining());
  EXPECT_FALSE(byAddr["b:2"]->draining());
  const std::vector<std::string> ops = balancer->ops();
  ASSERT_EQ(ops.size(), 3u);
  // The first two entries are compared as a set because either backend may come up first; the Down
  // can only be third.
  EXPECT_EQ(std::set<std::string>(ops.begin(), ops.begin() + 2), (std::set<std::string>{"Up a:1", "Up b:2"}));
  EXPECT_EQ(ops[2], "Down a:1");
  EXPECT_FALSE(cc->Close());
  cc.reset();
}

TEST_F(ClientConnTest, DefaultBalancerPicksAnUpBackend) {
  ClientConnOptions o;
  o.target = "svc.example";
  o.addrs = {"a:1"};
  o.dial = dial.func();
  cc = ClientConn::make(std::move(o));
  // The balancer here is the channel's own, so the only evidence that it heard of the backend is
  // that get below succeeds.
  connectFirst();
  Call call;
  std::string addr;
  ASSERT_TRUE(cc->get(call, addr).is_null());
  EXPECT_EQ(addr, "a:1");
  cc->put(addr, call);
}

TEST_F(ClientConnTest, BdpEstimatorOnConnectedBackends) {
  open({"a:1"});
  auto nc = connectFirst();
  // The faked dial never makes a socket. One end of a local pair stands in for it, so that the
  // backend has a real connection to put an estimator on.
  const auto fds = base::os::SocketPair().value();
  (void)base::os::CloseSocket(fds.second);
  connInit in;
  in.side = Side::kClient;
  in.socket = cloud::transport::ssa::netconn::NewSocketConn(fds.first);
  in.tag = "t";
  in.security = newNoAuth(ErrDialWithoutAuthentication().Err(), "");
  std::shared_ptr<conn> c = conn::make(std::move(in));
  // The connection is installed under the backend's lock, and taking that lock can fail, hence the
  // assertion.
  ASSERT_TRUE(nc->lock());
  nc->install(c);
  nc->unlock();

  EXPECT_EQ(cc->TestOnlyGetBdpEstimator(), nullptr);
  cc->EnableBdpEstimator(1 << 20);
  bdpEstimator* estimator = cc->TestOnlyGetBdpEstimator();
  ASSERT_NE(estimator, nullptr);
  // The channel must return the estimator of the installed connection itself, not one of its own.
  EXPECT_EQ(estimator, c->estimator());
  EXPECT_EQ(estimator->maxBdpEstimate(), 1u << 20);
  // maxBdpEstimate requires the channel's lock, so the test takes it around the read.
  ASSERT_TRUE(cc->lock());
  EXPECT_EQ(cc->maxBdpEstimate(), 1u << 20);  // for the backends dialled later
  cc->unlock();
}

// The backends are real test servers on loopback, dialled by the default dial: the backend
// connections' own dialer.
TEST_F(ClientConnTest, DialsRealServers) {
  testing::TestServer first, second;
  cc = ClientConn::make(toServers({first.addr(), second.addr()}));
  first.AwaitHandshakes(1);
  second.AwaitHandshakes(1);
  // The handshake counts are the servers' view. The client side may not have reported its backends
  // up yet, so the balancer is polled as well.
  for (int i = 0; i < 2000 && balancer->ops().size() < 2; ++i) std::this_thread::sleep_for(1ms);
  const std::vector<std::string> ops = balancer->ops();
  EXPECT_EQ(std::set<std::string>(ops.begin(), ops.end()),
            (std::set<std::string>{"Up " + first.addr(), "Up " + second.addr()}));
  EXPECT_FALSE(cc->HealthWatcher().Current());
  Call call;
  call.fail_fast = true;
  ASSERT_TRUE(cc->pickBackend(call).is_null());
  ASSERT_NE(call.nc, nullptr);
  EXPECT_NE(call.nc->connection(), nullptr);
  cc->stopRPC(call);
  EXPECT_FALSE(cc->Close());
  cc.reset();
}

// Runs the default dial for the first `real` attempts; every attempt is also recorded by `fake`.
DialFunc realDial(FakeDial& fake, std::size_t real) {
  // Shared and atomic, because copies of the function must count together and attempts run on
  // different tasks.
  auto count = std::make_shared<std::atomic<std::size_t>>(0);
  return [record = fake.func(), count, real](std::shared_ptr<netAddrConn> nc, const dialPlan& plan) {
    // Recording comes first because dialBackend returns only when the connection ends; recorded
    // afterwards, a live connection's attempt would be missing. With `real` at 1, attempt 0
    // connects and attempt 1 is merely recorded, so its planned delay can be read without waiting
    // for it.
    record(nc, plan);
    if (count->fetch_add(1) < real) dialBackend(std::move(nc), plan);
  };
}

// A null `want` means healthy, that is, no error at all. Gives up after 5000 polls of 1 ms, about
// five seconds or somewhat more.
bool awaitHealth(ClientConn& cc, const base::status::Status* want) {
  for (int i = 0; i < 5000; ++i) {
    const base::Error err = cc.HealthWatcher().Current();
    if (want == nullptr ? !err : statusOf(err).SameRecord(*want)) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Channels dialled at once, each on a background task, against one test server whose
// connections run on background tasks too: destroying the server, while some of the channels
// close beside it, waits until every connection's serving is over.
TEST_F(ClientConnTest, TheServerWaitsForTheConnectionsOfChannelsDialledAtOnce) {
  struct Served {
    std::mutex mu;
    int entered = 0;  // guarded by mu
    int left = 0;     // guarded by mu
  };
  auto served = std::make_shared<Served>();
  auto server = std::make_unique<testing::TestServer>(testing::TestServerConfig{.serve = [served](conn& c) {
    {
      std::lock_guard lock(served->mu);
      ++served->entered;
    }
    // Blocks for the life of the connection, so `left` is raised only once that connection is
    // over.
    testing::ReadUntilClosed(c);
    std::lock_guard lock(served->mu);
    ++served->left;
  }});
  constexpr int kChannels = 8;
  std::vector<std::shared_ptr<ClientConn>> channels;
  for (int i = 0; i < kChannels; ++i) {
    ClientConnOptions o = toServers({server->addr()});
    // Replaces the fixture's balancer, which toServers would otherwise share among all eight
    // channels.
    o.balancer = std::make_shared<RecordingBalancer>();
    channels.push_back(ClientConn::make(std::move(o)));
  }
  // All channels must be connected before the teardown starts, or fewer than eight servings would
  // have been entered.
  for (const auto& channel : channels) ASSERT_TRUE(awaitHealth(*channel, nullptr));
  server->AwaitHandshakes(kChannels);

  std::thread closer([&] {
    for (int i = 0; i < kChannels / 2; ++i) EXPECT_FALSE(channels[i]->Close());
  });
  // Runs beside the closer thread, so some connections may end from the client's side and the
  // others from the server's. Both counts must be 8 when this returns.
  server.reset();
  {
    std::lock_guard lock(served->mu);
    EXPECT_EQ(served->entered, kChannels);
    EXPECT_EQ(served->left, kChannels);
  }
  closer.join();
  // These four channels outlive their server, and closing them must still succeed without an
  // error.
  for (int i = kChannels / 2; i < kChannels; ++i) EXPECT_FALSE(channels[i]->Close());
}

TEST_F(ClientConnTest, RealServerInLameDuck) {
  RPC_ServerChannelOptions lameduck;
  lameduck.mutable_lameduck_mode()->set_in_lameduck(true);
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore);
    // The server announces lame duck in the options it sends while connecting, so the backend is
    // in that state from the start.
    testing::TestServer server({.serverOptions = lameduck.SerializeAsString()});
    dial = FakeDial();
    balancer = std::make_shared<RecordingBalancer>();
    ClientConnOptions o = toServers({server.addr()});
    o.ignoreLameduck = ignore;
    o.dial = realDial(dial, 1);
    cc = ClientConn::make(std::move(o));
    Call call;
    call.fail_fast = true;
    std::string addr;
    if (ignore) {
      ASSERT_TRUE(awaitHealth(*cc, nullptr));
      EXPECT_TRUE(cc->get(call, addr).is_null());
      cc->put(addr, call);
      EXPECT_EQ(balancer->ops(), std::vector<std::string>{"Up " + server.addr()});
    } else {
      ASSERT_TRUE(awaitHealth(*cc, &ErrLameDuck()));
      EXPECT_TRUE(cc->get(call, addr).SameRecord(ErrNoConnections()));
      // No Up and no Down: a backend that starts in lame duck is never offered to the balancer,
      // unlike one that enters it after connecting.
      EXPECT_TRUE(balancer->ops().empty());
    }
    EXPECT_FALSE(cc->Close());
    cc.reset();
  }
}

TEST_F(ClientConnTest, RealServerNoticeSetsTheRedialDelay) {
  ConnectionFailureStatus notice;
  notice.mutable_backoff()->set_seconds(5);
  testing::TestServer server({.options = testing::OptionsStep::kConnectionFailure, .notice = notice});
  ClientConnOptions o = toServers({server.addr()});
  o.dial = realDial(dial, 1);
  cc = ClientConn::make(std::move(o));
  // Attempt 0 really dials and receives the notice; attempt 1 is only recorded. Its delay is the
  // notice's 5 s exactly, with no random spread.
  EXPECT_EQ(dial.at(1).plan.delay, 5s);
  // The connection failed before it was usable, so the balancer hears nothing of it.
  EXPECT_TRUE(balancer->ops().empty());
}

// The server's side of the connections a test server accepted: the test writes control frames
// on the latest one while the server reads it.
class ServerConnSide {
 public:
  std::function<void(conn&)> serve() {
    return [state = state_](conn& c) {
      {
        std::lock_guard lock(state->mu);
        state->current = &c;
        state->cv.notify_all();
      }
      testing::ReadUntilClosed(c);
      std::lock_guard lock(state->mu);
      // Cleared only when it still points to this connection, because a newer one may have
      // replaced it in the meantime.
      if (state->current == &c) state->current = nullptr;
    };
  }
  // Writes a control frame on the connection, waiting for one to be served first.
  void send(std::int32_t type, const std::string& payload) {
    // The lock is held across the write. The serving function needs it to clear `current` before
    // it returns, so the connection cannot go away while the frame is being written. A failed
    // assertion leaves only this function, and the calling test carries on.
    std::unique_lock lock(state_->mu);
    ASSERT_TRUE(state_->cv.wait_for(lock, 10s, [&] { return state_->current != nullptr; })) << "no connection";
    base::status::Status st = testing::WriteControl(*state_->current, type, payload);
    EXPECT_TRUE(st.is_null()) << st.String();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    conn* current = nullptr;  // valid while its serve runs
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Waits for at least `n` recorded operations; the caller compares the exact list afterwards.
bool awaitOps(RecordingBalancer& b, std::size_t n) {
  for (int i = 0; i < 5000; ++i) {
    if (b.ops().size() >= n) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// A running connection's options frames reach the channel through the default control handlers.
TEST_F(ClientConnTest, RealServerEntersAndLeavesLameDuckWhileConnected) {
  ServerConnSide side;
  testing::TestServer server({.serve = side.serve()});
  cc = ClientConn::make(toServers({server.addr()}));
  // Waiting for a healthy channel first makes sure that the lame-duck options arrive on a running
  // connection and not during the handshake.
  ASSERT_TRUE(awaitHealth(*cc, nullptr));

  RPC_ServerChannelOptions lameduck;
  lameduck.mutable_lameduck_mode()->set_in_lameduck(true);
  side.send(RPC_Request::CHANNEL_OPTIONS, lameduck.SerializeAsString());
  ASSERT_TRUE(awaitHealth(*cc, &ErrLameDuck()));
  Call call;
  call.fail_fast = true;
  std::string addr;
  EXPECT_TRUE(cc->get(call, addr).SameRecord(ErrNoConnections()));

  lameduck.mutable_lameduck_mode()->set_in_lameduck(false);
  side.send(RPC_Request::CHANNEL_OPTIONS, lameduck.SerializeAsString());
  ASSERT_TRUE(awaitHealth(*cc, nullptr));
  // The health and the balancer's record are separate, so the third entry is awaited on its own
  // before the list is compared.
  ASSERT_TRUE(awaitOps(*balancer, 3));
  EXPECT_EQ(balancer->ops(), (std::vector<std::string>{"Up " + server.addr(), "Down " + server.addr(),
                                                       "Up " + server.addr()}));
}

// The security protocol reaches the default dial: the handshake runs it and the channel learns
// the protocol it settled on.
TEST_F(ClientConnTest, DefaultDialUsesTheChannelsSecurity) {
  testing::ScopedTestProtocol protocol;
  testing::TestServer server;
  ClientConnOptions o = toServers({server.addr()});
  o.security = testing::TestProtocolAuth::kName;
  cc = ClientConn::make(std::move(o));
  // Once the channel is healthy its handshake is over, so the settled protocol can be read.
  ASSERT_TRUE(awaitHealth(*cc, nullptr));
  EXPECT_EQ(cc->NextProtocol(), testing::TestProtocolAuth::kNextProtocol);
  const std::vector<std::vector<std::string>> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::vector<std::string>& lines = requests[0];
  EXPECT_NE(std::find(lines.begin(), lines.end(), "X-Halvane-SecurityProtocol: test"), lines.end());
}

// Kept outside the test because the hook, once registered, stays for the rest of the process.
std::atomic<int> failureHooksRun{0};

// A notice on a running connection runs the connection-failure hooks and sets the redial delay.
TEST_F(ClientConnTest, RealServerNoticeWhileConnected) {
  // A static initialiser runs once, so repeating the test in one process does not register a
  // second hook and count each notice twice.
  static const bool registered = [] {
    RegisterConnectionFailureStatusHook([] { ++failureHooksRun; });
    return true;
  }();
  (void)registered;
  ServerConnSide side;
  testing::TestServer server({.serve = side.serve()});
  ClientConnOptions o = toServers({server.addr()});
  o.dial = realDial(dial, 1);
  cc = ClientConn::make(std::move(o));
  ASSERT_TRUE(awaitHealth(*cc, nullptr));
  // Other tests in the process may have run the hook already, so only the increase is checked.
  const int before = failureHooksRun.load();

  ConnectionFailureStatus notice;
  notice.mutable_backoff()->set_seconds(7);
  side.send(RPC_Request::CONNECTION_FAILURE_STATUS, notice.SerializeAsString());
  // Waiting for the redial also orders the checks below: by then the notice has been handled and
  // the lost backend has left the channel without a connection.
  EXPECT_EQ(dial.at(1).plan.delay, 7s);
  EXPECT_EQ(failureHooksRun.load(), before + 1);
  EXPECT_TRUE(statusOf(cc->HealthWatcher().Current()).SameRecord(ErrNoConnections()));
}

// What the channel was made with reaches its calls and its dials.
TEST_F(ClientConnTest, CallsAndDialsReadTheChannelsSettings) {
  testing::TestServer server;
  auto dials = std::make_shared<std::atomic<int>>(0);
  ClientConnOptions o = toServers({server.addr()});
  o.alwaysSendCreds = true;
  o.insecureDialUserID = 4242;
  o.isLocal = true;
  // Counts the socket dial and passes it on to the default one, so the channel really connects.
  // The counter is atomic because dials run on background tasks.
  o.netDial = [dials](const std::string& network, const std::string& address, std::uint8_t qos) {
    ++*dials;
    return netDial(network, address, qos);
  };
  cc = ClientConn::make(std::move(o));
  ASSERT_TRUE(awaitHealth(*cc, nullptr));
  EXPECT_EQ(dials->load(), 1);

  Call call;
  // The call is tied to the channel by hand and never sent; the checks below read the settings
  // through this pointer.
  call.client = cc.get();
  EXPECT_TRUE(call.AlwaysSendCreds());
  const rpctypes::CallInfo info = callInfo(call);
  EXPECT_EQ(info.InsecureDialUserID, 4242u);
  EXPECT_TRUE(info.IsLocal);
  // True because no security protocol was given to this channel.
  EXPECT_TRUE(info.IsSecurityProtocolEmpty);
}

}  // namespace
}  // namespace rpc
