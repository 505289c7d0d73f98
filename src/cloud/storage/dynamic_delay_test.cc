/*
 * Pins the adaptive delay to exact numbers: how the two factors follow from the settings, how one
 * late or timely request moves the value, and where the bounds stop it. Delays are built through
 * the checking factories, so a bad setting surfaces as an error before any delay exists. The
 * environment tests set process-wide variables, which their fixture unsets after each test, and
 * the last one feeds the parsed value into a manager.
 */
#include "cloud/storage/dynamic_delay.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/format.h"

namespace cloud::storage {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(DynamicDelay, DefaultsRiseOnAStallAndFallSlowlyToTheMinimum) {
  auto d = newDynamicDelay(0.99, 15, milliseconds(500), milliseconds(500), hours(1)).value();
  // 2^(1/15) is about 1.0473, and raising it to -(0.01 / 0.99) gives about 0.99953, so some 99
  // timely requests undo one late one.
  EXPECT_NEAR(d->increaseFactor, 1.0473, 1e-4);
  EXPECT_NEAR(d->decreaseFactor, 0.99953, 1e-5);
  EXPECT_EQ(d->getValue(), milliseconds(500));

  d->increase();
  EXPECT_EQ(d->getValue(), nanoseconds(523'647'061));

  d->update(milliseconds(10));  // timely
  // The expected product drops its fraction of a nanosecond; one timely request takes 523.647 ms
  // down to about 523.40 ms.
  const auto lowered = nanoseconds(static_cast<std::int64_t>(523'647'061 * d->decreaseFactor));
  EXPECT_EQ(d->getValue(), lowered);
  EXPECT_LT(d->getValue(), nanoseconds(523'647'061));

  d->update(seconds(1));  // late: the same as a stall
  EXPECT_EQ(d->getValue(), nanoseconds(static_cast<std::int64_t>(lowered.count() * d->increaseFactor)));

  // From about 548.2 ms, roughly 200 timely requests reach 500 ms; the other 800 show that the
  // minimum holds.
  for (int i = 0; i < 1000; ++i) d->update(nanoseconds(0));
  EXPECT_EQ(d->getValue(), milliseconds(500));
}

TEST(DynamicDelay, FactorBoundsAndTheMaximum) {
  // 2^(1/1000) is about 1.0007, below the floor of 1.001; the matching decrease, about 0.99999, is
  // likewise cut to 0.9999.
  auto slow = newDynamicDelay(0.99, 1000, seconds(1), milliseconds(500), hours(1)).value();
  EXPECT_EQ(slow->increaseFactor, 1.001);
  EXPECT_EQ(slow->decreaseFactor, 0.9999);

  // With p = 1 the exponent is 0 and the factor would be 1, so without the cap a raised delay
  // could never come down.
  auto certain = newDynamicDelay(1, 15, seconds(1), milliseconds(500), hours(1)).value();
  EXPECT_EQ(certain->decreaseFactor, 0.9999);

  auto capped = newDynamicDelay(0.99, 1, std::chrono::minutes(59), seconds(1), hours(1)).value();
  capped->increase();  // doubling 59 minutes passes the hour
  EXPECT_EQ(capped->getValue(), hours(1));
  capped->increase();
  EXPECT_EQ(capped->getValue(), hours(1));

  // The start lies within the bounds.
  EXPECT_EQ(newDynamicDelay(0.99, 15, hours(2), milliseconds(500), hours(1)).value()->getValue(), hours(1));
  EXPECT_EQ(newDynamicDelay(0.99, 15, milliseconds(1), milliseconds(500), hours(1)).value()->getValue(),
            milliseconds(500));
}

TEST(DynamicDelay, InvalidSettingsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double p, rate;
    base::Duration min, max;
    std::string want;
  };
  const Case cases[] = {
      {1.5, 15, milliseconds(500), hours(1), "invalid targetPercentile (1.5): must be within [0, 1]"},
      {-0.5, 15, milliseconds(500), hours(1), "invalid targetPercentile (-0.5): must be within [0, 1]"},
      {nan, 15, milliseconds(500), hours(1), base::Sprintf("invalid targetPercentile (%v): must be within [0, 1]", nan)},
      {0.99, 0, milliseconds(500), hours(1), "invalid increaseRate (0): must be > 0"},
      {0.99, -2, milliseconds(500), hours(1), "invalid increaseRate (-2): must be > 0"},
      {0.99, nan, milliseconds(500), hours(1), base::Sprintf("invalid increaseRate (%v): must be > 0", nan)},
      {0.99, 15, hours(1), hours(1),
       "invalid minDelay (1h0m0s) and maxDelay (1h0m0s) combination: minDelay must be smaller than maxDelay"},
      {0.99, 15, hours(2), hours(1),
       "invalid minDelay (2h0m0s) and maxDelay (1h0m0s) combination: minDelay must be smaller than maxDelay"},
  };
  for (const auto& c : cases) {
    // The minimum doubles as the initial delay, since that setting is not among those validated.
    auto m = newBucketDelayManager(c.p, c.rate, c.min, c.min, c.max);
    ASSERT_FALSE(m) << c.want;
    EXPECT_EQ(m.error().message(), c.want);
    EXPECT_EQ(base::ToString(validateDynamicDelayParams(c.p, c.rate, c.min, c.max)), c.want);
  }
  EXPECT_TRUE(newBucketDelayManager(0, 15, milliseconds(500), milliseconds(500), hours(1)));
  EXPECT_TRUE(newBucketDelayManager(1, 15, milliseconds(500), milliseconds(500), hours(1)));
}

TEST(BucketDelayManager, BucketsKeepIndependentDelaysMadeOnce) {
  auto m = newBucketDelayManager(0.99, 15, milliseconds(500), milliseconds(500), hours(1)).value();
  m->increase("a");
  EXPECT_EQ(m->getValue("a"), nanoseconds(523'647'061));
  EXPECT_EQ(m->getValue("b"), milliseconds(500));
  // Two seconds is above the 500 ms of "b", so this counts as late and raises it exactly as
  // increase() raised "a".
  m->update("b", seconds(2));
  EXPECT_EQ(m->getValue("b"), nanoseconds(523'647'061));
  m->update("a", nanoseconds(1));
  EXPECT_LT(m->getValue("a"), m->getValue("b"));

  // Many readers meeting a new bucket at once all get its one delay.
  std::vector<const dynamicDelay*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of a vector that is not resized meanwhile, so the slots
  // need no lock; the joins finish before the slots are read.
  for (auto& p : seen) threads.emplace_back([&] { p = &m->getDelay("new"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<const dynamicDelay*>(seen.begin(), seen.end()).size(), 1u);
}

class ReadStallEnv : public ::testing::Test {
 protected:
  // Runs after each test, even one that failed, so no setting leaks into later tests of the
  // process.
  ~ReadStallEnv() override {
    base::UnsetEnv("DYNAMIC_READ_REQ_INCREASE_RATE");
    base::UnsetEnv("DYNAMIC_READ_REQ_INITIAL_TIMEOUT");
  }
};

TEST_F(ReadStallEnv, IncreaseRate) {
  base::UnsetEnv("DYNAMIC_READ_REQ_INCREASE_RATE");
  EXPECT_EQ(getDynamicReadReqIncreaseRateFromEnv(), 15);
  // -1 comes through unchanged: the sign is judged later by validateDynamicDelayParams, whereas
  // NaN counts as no number and gives 15.
  for (auto [text, want] : std::vector<std::pair<const char*, double>>{
           {"1000", 1000}, {"2.5", 2.5}, {"-1", -1}, {"", 15}, {"fast", 15}, {"NaN", 15}, {"15x", 15}}) {
    base::SetEnv("DYNAMIC_READ_REQ_INCREASE_RATE", text);
    EXPECT_EQ(getDynamicReadReqIncreaseRateFromEnv(), want) << text;
  }
}

TEST_F(ReadStallEnv, InitialTimeoutStartsEveryBucketWithinTheBounds) {
  base::UnsetEnv("DYNAMIC_READ_REQ_INITIAL_TIMEOUT");
  EXPECT_EQ(getDynamicReadReqInitialTimeoutSecFromEnv(milliseconds(500)), milliseconds(500));
  for (auto [text, want] : std::vector<std::pair<const char*, base::Duration>>{
           {"3s", seconds(3)}, {"750ms", milliseconds(750)}, {"", milliseconds(500)}, {"3", milliseconds(500)},
           {"soon", milliseconds(500)}}) {
    base::SetEnv("DYNAMIC_READ_REQ_INITIAL_TIMEOUT", text);
    EXPECT_EQ(getDynamicReadReqInitialTimeoutSecFromEnv(milliseconds(500)), want) << text;
  }

  // 3s lies between the bounds and is kept, while 2h is cut to the one-hour maximum rather than
  // refused.
  for (auto [text, want] :
       std::vector<std::pair<const char*, base::Duration>>{{"3s", seconds(3)}, {"2h", hours(1)}}) {
    base::SetEnv("DYNAMIC_READ_REQ_INITIAL_TIMEOUT", text);
    auto m = newBucketDelayManager(0.99, 15, getDynamicReadReqInitialTimeoutSecFromEnv(milliseconds(500)),
                                   milliseconds(500), hours(1))
                 .value();
    EXPECT_EQ(m->getValue("one"), want) << text;
    EXPECT_EQ(m->getValue("two"), want) << text;
  }
}

}  // namespace
}  // namespace cloud::storage
