/*
 * Tests the sampling interval against a fake clock, so that expiry can be hit to the millisecond.
 * The fixture starts each test with an active override to period 7, which makes it visible whether
 * a request replaced the interval or left it alone. The tests cover the override form, expiry, and
 * reading with nothing stored.
 */
#include "debug/trace/interval.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/testutil/scoped_flag.h"
#include "debug/trace/clock.h"
#include "debug/trace/options.h"

namespace debug::trace {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

web::Request OverrideRequest(const std::map<std::string, std::string>& form) {
  web::Request r;
  for (const auto& [key, value] : form) r.form.Set(key, value);
  return r;
}

// The option at 1000, the trace clock fake, and an override to period 7 active for a minute.
class SamplingIntervalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock goes in first, because the override's expiration is computed from it.
    previous_clock_ = SetTraceClockForTest(clock_);
    ASSERT_FALSE(ApplyOverride(OverrideRequest({{"override", "start"}, {"duration", "60s"}, {"samplingperiod", "7"}})));
  }
  void TearDown() override {
    // The stored interval is global and its expiration is in fake time, so it must not reach the
    // next test.
    ClearIntervalForTest();
    SetTraceClockForTest(previous_clock_);
  }

  // Members are initialized in the order of declaration, so the options are declared before
  // `period_` sets one of them.
  bool declared_ = (DeclareOptions(), true);
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<const base::Clock> previous_clock_;
  base::testutil::ScopedFlag period_{"skiro_trace_period", "1000"};
};

TEST_F(SamplingIntervalTest, OverrideRequests) {
  const base::TimePoint now = clock_->Now();
  // What SetUp and the top of the loop below store; a request that fails or asks for nothing must
  // leave exactly this.
  const samplingInterval active{7, now + seconds(60)};
  struct Case {
    // Durations outside 1 s to 600 s are clamped, a negative one included. A period of "lots",
    // "-3" or 18446744073709551616, one more than 64 bits hold, falls back to the option's 1000,
    // while 18446744073709551615 still fits. The words "start" and "reset" are matched by exact
    // case.
    std::map<std::string, std::string> form;
    std::string error;  // "" for success
    samplingInterval want;
  } cases[] = {
      {{{"override", "start"}, {"duration", "100ms"}}, "", {1000, now + seconds(1)}},
      {{{"override", "start"}, {"duration", "1h"}, {"samplingperiod", "5"}}, "", {5, now + seconds(600)}},
      {{{"override", "start"}, {"duration", "-5s"}, {"samplingperiod", "5"}}, "", {5, now + seconds(1)}},
      {{{"override", "start"}, {"duration", "30s"}, {"samplingperiod", "0"}}, "", {1, now + seconds(30)}},
      {{{"override", "start"}, {"duration", "30s"}, {"samplingperiod", "lots"}}, "", {1000, now + seconds(30)}},
      {{{"override", "start"}, {"duration", "30s"}, {"samplingperiod", "-3"}}, "", {1000, now + seconds(30)}},
      {{{"override", "start"}, {"duration", "30s"}, {"samplingperiod", "18446744073709551616"}}, "",
       {1000, now + seconds(30)}},
      {{{"override", "start"}, {"duration", "2m"}, {"samplingperiod", "18446744073709551615"}}, "",
       {18446744073709551615u, now + seconds(120)}},
      {{{"override", "reset"}, {"duration", "30s"}}, "", {1000, std::nullopt}},
      {{{"duration", "30s"}}, "", active},
      {{{"override", "Start"}, {"duration", "30s"}},
       "unknown override request Start; only \"Start\" and \"Reset\" are supported", active},
      {{{"override", "RESET"}}, "unknown override request RESET; only \"Start\" and \"Reset\" are supported",
       active},
      {{{"override", "start"}}, "must enter duration to override sampling period", active},
      {{{"override", "start"}, {"duration", "30"}}, "time: missing unit in duration \"30\"", active},
      {{{"override", "start"}, {"duration", "soon"}}, "time: invalid duration \"soon\"", active},
  };
  for (const Case& c : cases) {
    // Restores the override to period 7 before each case, so no case depends on the one before it.
    ASSERT_FALSE(ApplyOverride(OverrideRequest({{"override", "start"}, {"duration", "60s"}, {"samplingperiod", "7"}})));
    const base::Error err = ApplyOverride(OverrideRequest(c.form));
    // Each form has at least one entry, so begin() is valid; it only labels the failure message.
    EXPECT_EQ(err.message(), c.error) << c.form.begin()->second;
    const samplingInterval got = CurrentInterval();
    EXPECT_EQ(got.period, c.want.period) << c.error;
    EXPECT_EQ(got.expiration, c.want.expiration) << c.error;
  }
}

TEST_F(SamplingIntervalTest, AnExpiredOverrideGivesWayToTheOptionAtTheNextRead) {
  // One millisecond before the end the override still holds; the next step lands exactly on the
  // expiration, which counts as expired.
  clock_->Advance(seconds(60) - milliseconds(1));
  EXPECT_EQ(CurrentInterval().period, 7u);
  clock_->Advance(milliseconds(1));
  const samplingInterval expired = CurrentInterval();
  EXPECT_EQ(expired.period, 1000u);
  EXPECT_EQ(expired.expiration, std::nullopt);
  // The base interval stored then keeps the option's value of that moment.
  base::testutil::ScopedFlag later("skiro_trace_period", "2000");
  EXPECT_EQ(CurrentInterval().period, 1000u);
  // Only a new store picks up the changed option, as the override "reset" would do.
  StoreBaseInterval();
  EXPECT_EQ(CurrentInterval().period, 2000u);
}

TEST_F(SamplingIntervalTest, WithNoStoredIntervalTheOptionIsReadAtEachCall) {
  // Removes the override from SetUp, leaving the state a process has before its start-up hook
  // runs.
  ClearIntervalForTest();
  EXPECT_EQ(CurrentInterval().period, 1000u);
  base::testutil::ScopedFlag zero("skiro_trace_period", "0");
  // Changes with the option at once, unlike a stored base interval.
  EXPECT_EQ(CurrentInterval().period, 0u);
  EXPECT_EQ(CurrentInterval().expiration, std::nullopt);
  // A start without a period of its own takes the option's, 0 included.
  ASSERT_FALSE(ApplyOverride(OverrideRequest({{"override", "start"}, {"duration", "10s"}})));
  // Only a typed "0" is raised to 1; with no samplingperiod in the form the option's 0 goes
  // through.
  EXPECT_EQ(CurrentInterval().period, 0u);
  EXPECT_EQ(CurrentInterval().expiration, clock_->Now() + seconds(10));
}

}  // namespace
}  // namespace debug::trace
