/*
 * Checks the backoff delay at its edges: the first attempt, the cap, growth per attempt, and odd
 * bounds or multipliers. Where jitter applies, the tests repeat the call and check each draw
 * against a range or an exact value.
 */
#include "rpc/observability/subsetting/timeutil/backoff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/rand/rand.h"

namespace rpc::observability::subsetting::timeutil {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kBackoffDraws = 2000;

TEST(BackoffTest, FirstAttemptWaitsExactlyTheMinimum) {
  // Jitter may cut 100 ms to just above 60 ms, but the result is then raised to the minimum, so
  // the draws are all equal.
  for (int i = 0; i < kBackoffDraws; ++i) ASSERT_EQ(Backoff(milliseconds(100), seconds(20), 0), milliseconds(100));
}

TEST(BackoffTest, GrownDelayIsCappedAndJitteredBelowTheCap) {
  base::rand::ScopedSeed seed(42);
  base::Duration lowest = seconds(1), highest{};
  for (int i = 0; i < kBackoffDraws; ++i) {
    // 100 ms x 1.3^50 is far above 1 s, so the delay is capped at 1 s before jitter takes up to
    // 0.4 of it.
    const base::Duration d = Backoff(milliseconds(100), seconds(1), 50);
    ASSERT_GT(d, milliseconds(600));
    ASSERT_LE(d, seconds(1));
    lowest = std::min(lowest, d);
    highest = std::max(highest, d);
  }
  // The jitter takes its whole share: the draws spread over most of (600 ms, 1 s].
  EXPECT_LT(lowest, milliseconds(650));
  EXPECT_GT(highest, milliseconds(950));
}

TEST(BackoffTest, DelayGrowsByTheMultiplierPerAttempt) {
  // Without jitter, attempt 3 waits min x 2^3.
  EXPECT_EQ(Backoff(milliseconds(10), seconds(10), 3, 2.0, 0.0), milliseconds(80));
  // With jitter the grown delay is never cut below the minimum's floor.
  for (int i = 0; i < kBackoffDraws; ++i) ASSERT_GE(Backoff(milliseconds(10), seconds(10), 1, 1.0, 1.0), milliseconds(10));
}

TEST(BackoffTest, OddBoundsGiveABoundedDelay) {
  const base::Duration top = base::Duration::max();
  struct Case {
    const char* name;
    base::Duration min, max;
    int n;
    double multiplier;
    base::Duration low, high;
  };
  // With min above max, growth never starts and the cut to 1 s is raised back to 5 s. The two
  // cases that reach the 64-bit limit take half of it as their floor, well under the 0.6 that
  // jitter leaves.
  const Case cases[] = {
      {"min above max", seconds(5), seconds(1), 3, kBackoffMultiplier, seconds(5), seconds(5)},
      {"max at the 64-bit limit", seconds(1), top, 1000, kBackoffMultiplier, base::Duration(top.count() / 2), top},
      {"NaN multiplier", seconds(1), seconds(10), 2, std::numeric_limits<double>::quiet_NaN(), seconds(1), seconds(1)},
      {"infinite multiplier", seconds(1), top, 2, std::numeric_limits<double>::infinity(), base::Duration(top.count() / 2),
       top},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 200; ++i) {
      const base::Duration d = Backoff(c.min, c.max, c.n, c.multiplier);
      ASSERT_GE(d, c.low) << c.name;
      ASSERT_LE(d, c.high) << c.name;
    }
  }
}

}  // namespace
}  // namespace rpc::observability::subsetting::timeutil
