#include "rpc/conn/health_checker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "base/timer/timer.h"
#include "host/tracing/unixtime/unixtime.h"
#include "rpc/proto/channel_options.pb.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A connection whose read and write times the test sets, recording the checks it is asked for and
// the times it is looked at.
class FakeCheckedConn : public healthCheckable {
 public:
  explicit FakeCheckedConn(std::shared_ptr<base::FakeClock> clock) : clock_(std::move(clock)) {}

  healthState healthCheckState() override {
    std::lock_guard lock(mu_);
    ++looks_;
    return state_;
  }
  void sendHealthCheck(std::int32_t requestType) override {
    std::lock_guard lock(mu_);
    sent_.push_back(requestType);
  }

  // Last read and last write `read_ago` and `written_ago` before the clock's time, in whole
  // seconds as a watcher keeps them.
  void Quiet(base::Duration read_ago, base::Duration written_ago) {
    const base::TimePoint now = std::chrono::floor<seconds>(clock_->Now());
    std::lock_guard lock(mu_);
    state_ = {now - read_ago, now - written_ago};
  }
  void Read() {
    std::lock_guard lock(mu_);
    state_.LastRead = std::chrono::floor<seconds>(clock_->Now());
  }
  std::vector<std::int32_t> Sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  int Looks() {
    std::lock_guard lock(mu_);
    return looks_;
  }

 private:
  const std::shared_ptr<base::FakeClock> clock_;
  std::mutex mu_;
  healthState state_;
  std::vector<std::int32_t> sent_;
  int looks_ = 0;
};

RPC_FailureDetectionDelayOption FddOption(double fdd, std::int32_t version) {
  RPC_FailureDetectionDelayOption option;
  option.set_fdd(fdd);
  option.set_health_check_version(version);
  return option;
}

class HealthCheckerTest : public ::testing::Test {
 protected:
  // A clock 0.5 s past a whole second, so that the checker's rounding shows.
  std::shared_ptr<base::FakeClock> clock =
      std::make_shared<base::FakeClock>(base::TimePoint(seconds(1'700'000'000) + milliseconds(500)));
  FakeCheckedConn conn{clock};
  healthChecker checker{clock};
  int unreachable = 0;

  void Start() {
    checker.Start(&conn, [this] { ++unreachable; });
  }
  // The clock's time moved by `d` on the wall face alone, so that no timer fires.
  base::TimePoint WallLater(base::Duration d) {
    clock->Set(clock->Now() + d);
    return clock->Now();
  }
  void ExpectDelayNear(base::Duration delay, base::Duration want) {
    EXPECT_GE(delay, want - milliseconds(5));
    EXPECT_LT(delay, want + milliseconds(105));
  }
};

TEST_F(HealthCheckerTest, FailureDelayOptionSetsTheFddAndTheVersion) {
  EXPECT_EQ(checker.FailureDelay().fdd(), 20);
  EXPECT_EQ(checker.FailureDelay().health_check_version(), 4);
  struct Case {
    double fdd;
    std::int32_t version;
    double want_fdd;
    std::int32_t want_version;
  };
  const Case cases[] = {
      {2.7, 4, 2, 4}, {0.5, 4, 2, 4}, {7.9, 5, 7, 5}, {0, 5, 7, 5}, {-3, 3, 7, 4}, {30, 6, 30, 4}, {30, 5, 30, 5},
  };
  for (const Case& c : cases) {
    const RPC_FailureDetectionDelayOption option = FddOption(c.fdd, c.version);
    checker.SetFailureDelay(&option);
    EXPECT_EQ(checker.FailureDelay().fdd(), c.want_fdd) << c.fdd << " " << c.version;
    EXPECT_EQ(checker.FailureDelay().health_check_version(), c.want_version) << c.fdd << " " << c.version;
  }
  checker.SetFailureDelay(nullptr);
  EXPECT_EQ(checker.FailureDelay().fdd(), 30);
}

TEST_F(HealthCheckerTest, Version4SendsAfterHalfTheFddWithoutWrites) {
  struct Case {
    base::Duration read_ago, written_ago;
    bool sends;
    base::Duration next;  // from now
  };
  const Case cases[] = {
      // (The clock is 0.5 s past the whole second the times count from.)
      // Now + FDD/2 comes before last read + FDD.
      {seconds(5), seconds(15), true, seconds(10)},
      // Written 2 s ago: the next write check is due at last write + FDD/2.
      {seconds(5), seconds(2), false, seconds(8) - milliseconds(500)},
      // Read 18 s ago: the read deadline comes first.
      {seconds(18), seconds(15), true, seconds(1) + milliseconds(500)},
      // Read 19 s ago: the read deadline is half a second away, the delay at least 1 s.
      {seconds(19), seconds(1), false, seconds(1)},
  };
  for (const Case& c : cases) {
    FakeCheckedConn peer(clock);
    healthChecker fresh(clock);
    peer.Quiet(c.read_ago, c.written_ago);
    fresh.Start(&peer, [] {});
    EXPECT_EQ(peer.Sent().size(), c.sends ? 1u : 0u) << c.read_ago.count();
    if (c.sends) {
      EXPECT_EQ(peer.Sent()[0], RPC_Request::HEALTH_CHECK);
    }
    // The same check again: the sent check counts as the last write.
    auto [delay, status] = fresh.run(clock->Now());
    EXPECT_TRUE(status.is_null());
    ExpectDelayNear(delay, c.next);
    EXPECT_EQ(peer.Sent().size(), c.sends ? 1u : 0u);
    fresh.Close();
  }
}

TEST_F(HealthCheckerTest, Version4DeclaresUnreachableAfterAnFddWithoutReadsAndStops) {
  conn.Quiet(seconds(21), seconds(1));
  const base::TimePoint last_read = std::chrono::floor<seconds>(clock->Now()) - seconds(21);
  Start();
  base::AwaitTimersIdle(*clock);  // the first check's zero delay fires at once
  EXPECT_EQ(unreachable, 1);
  const base::status::Status st = checker.Status();
  ASSERT_FALSE(st.is_null());
  EXPECT_EQ(st.space(), rpcstatus::RPCSpace());
  EXPECT_EQ(st.code(), rpcstatus::kUnreachable);
  const std::string when =
      host::tracing::unixtime::Nano{std::chrono::duration_cast<std::chrono::nanoseconds>(last_read.time_since_epoch())}
          .String();
  EXPECT_EQ(st.message(), "RPC connection timed out: FDD 20s, last read " + when);

  const int looks = conn.Looks();
  for (int i = 0; i < 5; ++i) {
    clock->Advance(seconds(30));
    base::AwaitTimersIdle(*clock);
  }
  EXPECT_EQ(conn.Looks(), looks);
  EXPECT_EQ(unreachable, 1);
}

TEST_F(HealthCheckerTest, Version5AsksOnceAndWaitsTenSecondsForARead) {
  const RPC_FailureDetectionDelayOption v5 = FddOption(0, 5);
  checker.SetFailureDelay(&v5);
  conn.Quiet(seconds(25), seconds(1));
  Start();
  EXPECT_EQ(conn.Sent(), std::vector<std::int32_t>{RPC_Request::HEALTH_CHECK_REQUEST});
  auto [delay, status] = checker.run(WallLater(seconds(3)));
  EXPECT_TRUE(status.is_null());
  ExpectDelayNear(delay, seconds(7));
  EXPECT_EQ(conn.Sent().size(), 1u);  // one request outstanding at a time

  // A read within the 10 s clears the request: the next silence asks again.
  conn.Read();
  std::tie(delay, status) = checker.run(WallLater(seconds(1)));
  EXPECT_TRUE(status.is_null());
  ExpectDelayNear(delay, seconds(18) + milliseconds(500));  // to last read + FDD, in whole seconds
  std::tie(delay, status) = checker.run(WallLater(seconds(21)));
  EXPECT_EQ(conn.Sent().size(), 2u);
  ExpectDelayNear(delay, seconds(10));

  // No read within 10 s of the request.
  std::tie(delay, status) = checker.run(WallLater(seconds(10)));
  EXPECT_EQ(delay.count(), 0);
  ASSERT_FALSE(status.is_null());
  EXPECT_EQ(status.code(), rpcstatus::kUnreachable);
  EXPECT_TRUE(status.message().starts_with("RPC connection timed out: FDD 20s, last read ")) << status.message();
  EXPECT_EQ(conn.Sent().size(), 2u);
}

TEST_F(HealthCheckerTest, DelaysAreAtLeast995MsAndEndOn10MsBoundaries) {
  conn.Quiet(seconds(1), seconds(1));
  Start();
  for (int i = 0; i < 300; ++i) {
    // Times that do not sit on any boundary, and checks due at once or up to 10 s on.
    const base::TimePoint now = WallLater(std::chrono::microseconds(1'234'567 + 7'919 * i));
    if (i % 3 == 0) conn.Read();
    auto [delay, status] = checker.run(now);
    ASSERT_TRUE(status.is_null());
    EXPECT_GE(delay, milliseconds(995));
    EXPECT_EQ((now + delay).time_since_epoch() % milliseconds(10), base::Duration(0));
  }
}

TEST_F(HealthCheckerTest, FailureDelayOptionReschedulesAPendingCheckAtOnce) {
  conn.Quiet(seconds(1), seconds(1));
  Start();
  const int looks = conn.Looks();
  clock->Advance(milliseconds(100));  // the next check is seconds away
  base::AwaitTimersIdle(*clock);
  EXPECT_EQ(conn.Looks(), looks);

  const RPC_FailureDetectionDelayOption option = FddOption(5, 4);
  checker.SetFailureDelay(&option);
  base::AwaitTimersIdle(*clock);
  EXPECT_EQ(conn.Looks(), looks + 1);
}

TEST_F(HealthCheckerTest, ACenturiesLongFddNeverTimesOut) {
  const RPC_FailureDetectionDelayOption option = FddOption(1e300, 4);
  checker.SetFailureDelay(&option);
  conn.Quiet(seconds(100'000), seconds(1));
  Start();
  auto [delay, status] = checker.run(clock->Now());
  EXPECT_TRUE(status.is_null()) << status.String();
  EXPECT_GE(delay, milliseconds(995));
}

TEST_F(HealthCheckerTest, CloseStopsEveryLaterCheck) {
  conn.Quiet(seconds(1), seconds(1));
  Start();
  checker.Close();
  const int looks = conn.Looks();
  clock->Advance(seconds(60));
  base::AwaitTimersIdle(*clock);
  const RPC_FailureDetectionDelayOption option = FddOption(5, 5);
  checker.SetFailureDelay(&option);
  checker.Start(&conn, [] {});
  EXPECT_EQ(checker.run(clock->Now()).first.count(), 0);
  EXPECT_EQ(conn.Looks(), looks);
  EXPECT_EQ(checker.FailureDelay().health_check_version(), 4);
}

}  // namespace
}  // namespace rpc
