// A scripted peer on loopback that answers with connection-failure notices of any back-off: the
// client's next dial and the resend of the call that met the notice wait what the notice asks
// for, never nothing, and never a wrapped-around time. The clocks are fake and stand still unless
// the test moves them, so the dials and requests that happen meanwhile are counted exactly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/signal/signal.h"
#include "base/timer/timer.h"
#include "offline/external/attest/proto/inhouse.h"
#include "offline/external/attest/proto/service.h"
#include "rpc/client/client.h"
#include "rpc/client/client_channel.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/testing/client_runtime.h"
#include "rpc/testing/scripted_peer.h"

namespace rpc::noticetest {
namespace {

using namespace std::chrono_literals;
namespace attest = offline::external::attest::proto;

constexpr std::int64_t kPastNanoseconds = (std::int64_t{1} << 55) + 5;  // wraps to 5 s in nanoseconds

ConnectionFailureStatus notice(std::int64_t seconds, std::int32_t nanos) {
  ConnectionFailureStatus n;
  n.mutable_backoff()->set_seconds(seconds);
  n.mutable_backoff()->set_nanos(nanos);
  n.mutable_reason()->set_message("go away");
  return n;
}

// The delays of the channel's dial attempts, in order; each attempt then dials as usual.
class DialLog {
 public:
  DialFunc func() {
    return [state = state_](std::shared_ptr<netAddrConn> nc, const dialPlan& plan) {
      {
        std::lock_guard lock(state->mu);
        state->delays.push_back(plan.delay);
      }
      state->cv.notify_all();
      dialBackend(std::move(nc), plan);
    };
  }
  // The delay of attempt `n` (from 0); none when it was not planned within the safety bound.
  std::optional<base::Duration> at(std::size_t n) const {
    std::unique_lock lock(state_->mu);
    if (!state_->cv.wait_for(lock, 60s, [&] { return state_->delays.size() > n; })) return std::nullopt;
    return state_->delays[n];
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<base::Duration> delays;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class ConnectionFailureNoticeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::InitClientRuntime(); }

  std::shared_ptr<ClientConn> open(const testing::ScriptedPeer& peer) {
    ClientConnOptions o;
    o.target = peer.addr();
    o.addrs = {peer.addr()};
    o.clock = channelClock;
    o.dial = dials.func();
    return ClientConn::make(std::move(o));
  }
  // Closes the channel and lets the dial tasks that wait on its clock see it.
  void close(const std::shared_ptr<ClientConn>& cc) {
    EXPECT_FALSE(cc->Close());
    channelClock->Advance(1h);
  }
  // Moves the channel's clock on by `step` until `done`, a bounded number of times.
  template <class Done>
  bool advanceUntil(base::Duration step, Done done) {
    for (int i = 0; i < 100; ++i) {
      if (done()) return true;
      channelClock->Advance(step);
    }
    return done();
  }

  std::shared_ptr<base::FakeClock> channelClock = std::make_shared<base::FakeClock>();
  DialLog dials;
};

struct Backoff {
  const char* name;
  std::int64_t seconds;
  std::int32_t nanos;
};

TEST_F(ConnectionFailureNoticeTest, TheNextDialWaitsTheNoticesBackoff) {
  struct Case {
    Backoff backoff;
    base::Duration min, max;
  } cases[] = {
      {{"half a second", 0, 500'000'000}, 500ms, 500ms},
      {{"zero", 0, 0}, 100ms, 100ms},
      {{"negative: the normal back-off", -3, 0}, 100ms, 130ms},
      {{"past the nanoseconds' range", kPastNanoseconds, 0}, 300s, 300s},
  };
  for (bool inOptions : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.backoff.name << (inOptions ? ", in place of the options" : ", running"));
      const ConnectionFailureStatus n = notice(c.backoff.seconds, c.backoff.nanos);
      testing::ScriptedPeerConfig config;
      if (inOptions) {
        config.optionsNotice = n;
      } else {
        config.script = [&n](testing::PeerConn& conn, int) {
          conn.WriteNotice(n);
          conn.AwaitHangUp();
        };
      }
      testing::ScriptedPeer peer(config);
      dials = DialLog();
      std::shared_ptr<ClientConn> cc = open(peer);

      const std::optional<base::Duration> redial = dials.at(1);
      ASSERT_TRUE(redial.has_value()) << "no redial";
      EXPECT_GE(*redial, c.min);
      EXPECT_LE(*redial, c.max);
      EXPECT_EQ(peer.Accepted(), 1) << "redialled while the clock stood still";
      EXPECT_TRUE(advanceUntil(c.max, [&] { return peer.AwaitAccepted(2, 50ms); })) << "never redialled";
      close(cc);
    }
  }
}

TEST_F(ConnectionFailureNoticeTest, TheResendWaitsTheNoticesBackoff) {
  struct Case {
    Backoff backoff;
    std::optional<base::Duration> wait;  // none: resent as soon as a backend is up
  } cases[] = {
      {{"half a second", 0, 500'000'000}, 500ms},
      {{"past the nanoseconds' range", kPastNanoseconds, 0}, 300s},
      {{"negative: no wait of its own", -3, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backoff.name);
    const ConnectionFailureStatus n = notice(c.backoff.seconds, c.backoff.nanos);
    base::Signal noticeSent;
    std::atomic<int> served{0};
    // The first connection meets the call with the notice; the later ones answer it.
    testing::ScriptedPeer peer({.script = [&](testing::PeerConn& conn, int index) {
      while (std::optional<testing::PeerFrame> f = conn.ReadFrameOfType(RPC_Request::REQUEST)) {
        if (index == 0) {
          conn.WriteNotice(n);
          noticeSent.Close();
          conn.AwaitHangUp();
          return;
        }
        RPC_Response hdr;
        hdr.set_type(RPC_Request::REQUEST);
        hdr.set_id(f->request().id());
        attest::pb::FetchSessionIDResponse reply;
        reply.set_session_id("resent");
        ++served;
        if (!conn.WriteFrame(hdr, reply.SerializeAsString())) return;
      }
    }});
    dials = DialLog();
    std::shared_ptr<ClientConn> cc = open(peer);
    Client client;
    client.ClientInit(cc, &attest::RemoteAttestationServiceDesc());

    // The call's clock is the resend timer's alone: while a resend waits, its timer is the
    // clock's one waiter.
    auto callClock = std::make_shared<base::FakeClock>();
    attest::pb::FetchSessionIDResponse reply;
    auto result = std::async(std::launch::async, [&] {
      ClientCallDesc desc;
      desc.MethodName = "/" + std::string(attest::kServiceName) + ".FetchSessionID";
      desc.Request = std::make_unique<attest::pb::FetchSessionIDRequest>();
      desc.Reply = &reply;
      return client.InternalCall(base::Background(callClock), std::move(desc)).second;
    });
    noticeSent.Wait();
    // The redial waits on the channel's clock; moved on, a second backend comes up.
    ASSERT_TRUE(advanceUntil(301s, [&] { return peer.AwaitHandshakes(2, 50ms); })) << "never redialled";

    if (c.wait) {
      for (int i = 0; i < 3000 && callClock->Waiters() == 0 && served.load() == 0; ++i) {
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_EQ(served.load(), 0) << "resent at once";
      callClock->Advance(*c.wait - 1ms);
      base::AwaitTimersIdle(*callClock);
      EXPECT_EQ(callClock->Waiters(), 1u) << "the resend's timer fired before the back-off";
      EXPECT_EQ(served.load(), 0);
      callClock->Advance(1ms);
    }
    const base::Error err = result.get();
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(reply.session_id(), "resent");
    EXPECT_EQ(served.load(), 1);
    close(cc);
  }
}

}  // namespace
}  // namespace rpc::noticetest
