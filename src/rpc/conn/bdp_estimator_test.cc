#include "rpc/conn/bdp_estimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace rpc {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr base::TimePoint kBdpStart{seconds(1'700'000'000)};

// Drives an estimator through pings and acknowledgements on a time line of its own.
struct BdpScript {
  explicit BdpScript(std::uint64_t ceiling) : est(ceiling, kBdpStart) {}

  // A ping as soon as the pause allows, `bytes` received while it is out, its acknowledgement
  // `rtt` later.
  void Ack(std::uint64_t bytes, base::Duration rtt) {
    now = std::max(now, est.nextPingTime()) + milliseconds(1);
    ASSERT_TRUE(est.startPingIfDue(now));
    est.accumulate(bytes);
    now += rtt;
    est.completeBdpEstimatePingAt(now);
  }

  bdpEstimator est;
  base::TimePoint now = kBdpStart;
};

// One step of a script: wait, then one ping of `bytes` answered after `rtt`, and the estimates
// and pause after it.
struct BdpStep {
  base::Duration wait;
  std::uint64_t bytes;
  base::Duration rtt;
  std::uint64_t estimate;
  double bandwidth;
  bool halved;  // the pause between pings halved (growth) rather than lengthened
};

void RunBdpSteps(BdpScript& s, std::initializer_list<BdpStep> steps) {
  int i = 0;
  for (const BdpStep& step : steps) {
    const std::uint32_t pause = s.est.interPingDelayInMs();
    s.now += step.wait;
    s.Ack(step.bytes, step.rtt);
    EXPECT_EQ(s.est.bdpEstimate(), step.estimate) << "step " << i;
    EXPECT_NEAR(s.est.bwEstimate(), step.bandwidth, 1e-6 * step.bandwidth + 1e-9) << "step " << i;
    if (step.halved) {
      EXPECT_EQ(s.est.interPingDelayInMs(), pause / 2) << "step " << i;
    } else {
      EXPECT_GE(s.est.interPingDelayInMs(), pause + 100) << "step " << i;
      EXPECT_LE(s.est.interPingDelayInMs(), pause + 199) << "step " << i;
    }
    ++i;
  }
}

TEST(BdpEstimatorTest, WindowAndCeiling) {
  bdpEstimator fresh(1000, kBdpStart);
  EXPECT_EQ(fresh.targetFlowControlWindow(), 131'072u);
  EXPECT_EQ(fresh.maxBdpEstimate(), 65'536u);
  fresh.raiseCeiling(1 << 20);
  EXPECT_EQ(fresh.maxBdpEstimate(), 1u << 20);
  fresh.raiseCeiling(300'000);
  EXPECT_EQ(fresh.maxBdpEstimate(), 1u << 20);
  fresh.TestOnlySetBdpEstimate(12'345);
  EXPECT_EQ(fresh.targetFlowControlWindow(), 12'345u);

  // Doubling eight times from 64 KiB reaches 16 MiB; the window stops at 20 MiB.
  BdpScript s(64 << 20);
  for (int i = 0; i < 8; ++i) s.Ack(4 * s.est.bdpEstimate(), milliseconds(10));
  EXPECT_EQ(s.est.bdpEstimate(), 16u << 20);
  EXPECT_EQ(s.est.targetFlowControlWindow(), 20u << 20);
}

TEST(BdpEstimatorTest, PingsStartOnlyAfterTheirTimeAndOneAtATime) {
  bdpEstimator est(1 << 20, kBdpStart);
  est.accumulate(500);
  EXPECT_FALSE(est.startPingIfDue(kBdpStart));
  EXPECT_EQ(est.TestOnlyGetAccumulatedBytes(), 500u);
  EXPECT_TRUE(est.startPingIfDue(kBdpStart + milliseconds(1)));
  EXPECT_EQ(est.TestOnlyGetAccumulatedBytes(), 0u);
  est.accumulate(700);
  EXPECT_FALSE(est.startPingIfDue(kBdpStart + seconds(1)));
  EXPECT_EQ(est.TestOnlyGetAccumulatedBytes(), 700u);

  bool intercepted = false;
  est.TestOnlyInterceptBdpPingAck([&](bool v) { intercepted = v; });
  est.completeBdpEstimatePingAt(kBdpStart + seconds(2));
  EXPECT_TRUE(intercepted);
  EXPECT_FALSE(est.startPingIfDue(kBdpStart + seconds(3)));  // still outstanding
  EXPECT_EQ(est.bdpEstimate(), 65'536u);
}

TEST(BdpEstimatorTest, GrowthFollowsTheSamplesUpToTwiceTheEstimateAndTheCeiling) {
  BdpScript s(200'000);
  RunBdpSteps(s, {
      // More than the estimate at a higher bandwidth: the estimate becomes the bytes received.
      {{}, 100'000, milliseconds(100), 100'000, 1e6, true},
      // Past twice the estimate: capped there, the bandwidth moved in proportion.
      {{}, 400'000, milliseconds(100), 200'000, 1e6 + 3e6 * (100'000.0 / 300'000.0), true},
      // At the ceiling: nothing grows, and the pause lengthens.
      {{}, 400'000, milliseconds(50), 200'000, 2e6, false},
  });
}

TEST(BdpEstimatorTest, ApplicationLimitedSamplesLowerTheEstimateOncePerMinute) {
  BdpScript s(1 << 20);
  RunBdpSteps(s, {
      {{}, 100'000, milliseconds(100), 100'000, 1e6, true},
      // Below 0.67 of the estimate within a minute of the last full sample: nothing changes.
      {seconds(30), 1'000, milliseconds(100), 100'000, 1e6, false},
      // After more than a minute: lowered to 0.67 of it.
      {seconds(31), 1'000, milliseconds(100), 67'000, 0.67e6, false},
      {seconds(10), 1'000, milliseconds(100), 67'000, 0.67e6, false},
      // Not below 64 KiB: the bandwidth falls with the estimate's actual change.
      {seconds(61), 1'000, milliseconds(100), 65'536, 0.67e6 * 65'536 / 67'000, false},
  });
}

TEST(BdpEstimatorTest, LowSamplesOverFiveSecondsShrinkTheEstimate) {
  BdpScript s(1 << 20);
  RunBdpSteps(s, {
      {{}, 100'000, milliseconds(100), 100'000, 1e6, true},
      {{}, 400'000, milliseconds(100), 200'000, 2e6, true},
      // Between 0.67 of the estimate and the estimate, below the bandwidth: kept as samples.
      {{}, 150'000, milliseconds(100), 200'000, 2e6, false},
      {seconds(2), 150'000, milliseconds(150), 200'000, 2e6, false},
      // A sample at the bandwidth drops them.
      {seconds(2), 200'000, milliseconds(100), 200'000, 2e6, false},
      {{}, 150'000, milliseconds(100), 200'000, 2e6, false},
      {seconds(1), 150'000, milliseconds(150), 200'000, 2e6, false},
      // A third sample with the oldest past 5 s: lowered by the best sample's share, 0.8.
      {seconds(5), 160'000, milliseconds(100), 160'000, 1.6e6, false},
      // Three samples far below the bandwidth: lowered by at most half, 160 000 to 80 000.
      {{}, 110'000, milliseconds(200), 160'000, 1.6e6, false},
      {seconds(3), 110'000, milliseconds(250), 160'000, 1.6e6, false},
      {seconds(3), 110'000, milliseconds(300), 80'000, 0.8e6, false},
  });
}

TEST(BdpEstimatorTest, AZeroOrNegativeRoundTripChangesNoEstimate) {
  BdpScript s(1 << 20);
  RunBdpSteps(s, {
      {{}, 100'000, milliseconds(100), 100'000, 1e6, true},
      // Acknowledged at the moment it was sent: no sample.
      {{}, 1'000'000, base::Duration(0), 100'000, 1e6, false},
  });
  // An acknowledgement with no ping outstanding measures against 2100.
  s.est.accumulate(5'000'000);
  s.est.completeBdpEstimatePingAt(s.now + seconds(1));
  EXPECT_EQ(s.est.bdpEstimate(), 100'000u);
  EXPECT_DOUBLE_EQ(s.est.bwEstimate(), 1e6);
}

TEST(BdpEstimatorTest, PausesLengthenToAboutTenSecondsAndHalveAfterGrowth) {
  BdpScript s(1 << 20);
  std::uint32_t pause = s.est.interPingDelayInMs();
  EXPECT_EQ(pause, 100u);
  while (pause < 10'000) {
    s.Ack(1'000, milliseconds(10));  // application-limited within the minute: no change
    EXPECT_GE(s.est.interPingDelayInMs(), pause + 100);
    EXPECT_LE(s.est.interPingDelayInMs(), pause + 199);
    pause = s.est.interPingDelayInMs();
    // The next ping waits for the pause.
    EXPECT_EQ(s.est.nextPingTime(), s.now + milliseconds(pause));
    EXPECT_FALSE(s.est.startPingIfDue(s.now + milliseconds(pause)));
  }
  EXPECT_LT(pause, 10'200u);
  s.Ack(1'000, milliseconds(10));
  EXPECT_EQ(s.est.interPingDelayInMs(), pause);
  for (int i = 0; i < 12; ++i) {
    s.Ack(4 * s.est.bdpEstimate(), milliseconds(1));
    if (s.est.bdpEstimate() >= s.est.maxBdpEstimate()) break;
  }
  EXPECT_EQ(s.est.interPingDelayInMs(), pause >> 4);
}

}  // namespace
}  // namespace rpc
