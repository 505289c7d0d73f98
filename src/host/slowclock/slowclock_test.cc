/*
 * Drives the clocks from a FakeClock, so the ticker's ticks fall due when a test advances time.
 * Each Advance is followed by AwaitTimersIdle before the results are read, since subscribers run
 * on a timer thread and write to the test's locals. TestOnlyTick delivers a tick at a chosen time
 * without the ticker.
 */
#include "host/slowclock/slowclock.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/timer/timer.h"

namespace host::slowclock {
namespace {

using std::chrono::seconds;

TEST(SlowClockTest, MovesAtEachTickAndCallsItsSubscribers) {
  auto fake = std::make_shared<base::FakeClock>();
  const base::TimePoint start = fake->Now();
  auto clock = SlowClock::New(seconds(900), fake);
  EXPECT_EQ(clock->Now(), start);

  std::vector<base::TimePoint> a, b;
  Subscription sub_a = clock->Subscribe([&](base::TimePoint t) { a.push_back(t); });
  Subscription sub_b = clock->Subscribe([&](base::TimePoint t) { b.push_back(t); });
  EXPECT_GT(sub_b.id(), sub_a.id());

  // At 899 of 900 seconds no tick is due; the next second brings the first.
  fake->Advance(seconds(899));
  base::AwaitTimersIdle(*fake);
  EXPECT_EQ(clock->Now(), start) << "the clock moves only at ticks";
  fake->Advance(seconds(1));
  base::AwaitTimersIdle(*fake);
  EXPECT_EQ(clock->Now(), start + seconds(900));
  EXPECT_EQ(a, std::vector<base::TimePoint>{start + seconds(900)});

  sub_a.Cancel();
  // 1000 is no multiple of the period: a tick's time is stored as given. The list a stays at one
  // entry because its subscription is cancelled.
  clock->TestOnlyTick(start + seconds(1000));
  EXPECT_EQ(clock->Now(), start + seconds(1000));
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(b, (std::vector<base::TimePoint>{start + seconds(900), start + seconds(1000)}));
}

TEST(SlowClockTest, AStoppedClockHasNoTimeAndNoLongerTicks) {
  auto fake = std::make_shared<base::FakeClock>();
  auto clock = SlowClock::New(seconds(10), fake);
  int ticks = 0;
  Subscription sub = clock->Subscribe([&](base::TimePoint) { ++ticks; });
  clock->Stop();
  EXPECT_EQ(clock->Now(), std::nullopt);
  // Thirty seconds would be three ticks of ten; the direct tick below meets the stop mark too.
  fake->Advance(seconds(30));
  base::AwaitTimersIdle(*fake);
  clock->TestOnlyTick(fake->Now());
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(clock->Now(), std::nullopt);
}

TEST(SlowClockTest, SubscriptionIdsComeFromOneCounterForAllClocks) {
  auto fake = std::make_shared<base::FakeClock>();
  auto one = SlowClock::New(seconds(1), fake);
  auto two = SlowClock::New(seconds(1), fake);
  Subscription first = one->Subscribe([](base::TimePoint) {});
  Subscription second = two->Subscribe([](base::TimePoint) {});
  Subscription third = one->Subscribe([](base::TimePoint) {});
  // Earlier tests in the process may have drawn ids, so the first is just bounded; the next two
  // must follow it without a gap, though they alternate between clocks.
  EXPECT_GE(first.id(), 1u);
  EXPECT_EQ(second.id(), first.id() + 1);
  EXPECT_EQ(third.id(), second.id() + 1);
}

}  // namespace
}  // namespace host::slowclock
