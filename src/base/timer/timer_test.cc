#include "base/timer/timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "base/signal/signal.h"

namespace base {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(TimerTest, FiresOnlyOnceTheClockPassesItsDeadline) {
  auto clock = std::make_shared<FakeClock>();
  std::atomic<int> runs{0};
  Timer timer = AfterFunc(clock, seconds(5), [&] { ++runs; });
  clock->Advance(seconds(5) - nanoseconds(1));
  AwaitTimersIdle(*clock);
  EXPECT_EQ(runs, 0);
  clock->Advance(nanoseconds(1));
  AwaitTimersIdle(*clock);
  EXPECT_EQ(runs, 1);
  clock->Advance(seconds(60));
  AwaitTimersIdle(*clock);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(timer.Stop());  // it had fired
}

TEST(TimerTest, StopPreventsThePendingRunAndResetRearms) {
  auto clock = std::make_shared<FakeClock>();
  std::atomic<int> runs{0};
  Timer timer = AfterFunc(clock, seconds(5), [&] { ++runs; });
  EXPECT_TRUE(timer.Stop());
  EXPECT_FALSE(timer.Stop());
  clock->Advance(seconds(10));
  AwaitTimersIdle(*clock);
  EXPECT_EQ(runs, 0);

  EXPECT_FALSE(timer.Reset(seconds(2)));  // a stopped timer: re-armed
  clock->Advance(seconds(2));
  AwaitTimersIdle(*clock);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(timer.Reset(seconds(2)));  // a fired timer: re-armed
  clock->Advance(seconds(2));
  AwaitTimersIdle(*clock);
  EXPECT_EQ(runs, 2);

  EXPECT_FALSE(timer.Reset(seconds(5)));
  EXPECT_TRUE(timer.Reset(seconds(10)));  // a pending timer moves to its new deadline
  clock->Advance(seconds(5));
  AwaitTimersIdle(*clock);
  EXPECT_EQ(runs, 2);
  clock->Advance(seconds(5));
  AwaitTimersIdle(*clock);
  EXPECT_EQ(runs, 3);

  EXPECT_FALSE(Timer().Stop());  // an empty handle does nothing
  EXPECT_FALSE(Timer().Reset(seconds(1)));
}

TEST(TimerTest, TimersFireInDeadlineOrderOnOneThread) {
  auto clock = std::make_shared<FakeClock>();
  std::vector<int> deadlines(40);
  std::iota(deadlines.begin(), deadlines.end(), 1);
  std::shuffle(deadlines.begin(), deadlines.end(), std::mt19937(7));
  std::mutex mu;
  std::vector<int> fired;  // guarded by mu
  std::vector<std::thread::id> threads;
  std::vector<Timer> timers;
  for (int d : deadlines) {
    timers.push_back(AfterFunc(clock, seconds(d), [&, d] {
      std::lock_guard<std::mutex> l(mu);
      fired.push_back(d);
      threads.push_back(std::this_thread::get_id());
    }));
  }
  // Timers due at the same moment fire in the order they were set; removing one from the
  // middle of the heap keeps the order of the rest.
  timers.push_back(AfterFunc(clock, seconds(20), [&] {
    std::lock_guard<std::mutex> l(mu);
    fired.push_back(-20);
  }));
  ASSERT_TRUE(timers[std::find(deadlines.begin(), deadlines.end(), 30) - deadlines.begin()].Stop());
  clock->Advance(seconds(100));
  AwaitTimersIdle(*clock);
  std::vector<int> want;
  for (int d = 1; d <= 40; ++d) {
    if (d == 30) continue;
    want.push_back(d);
    if (d == 20) want.push_back(-20);
  }
  std::lock_guard<std::mutex> l(mu);
  EXPECT_EQ(fired, want);
  ASSERT_FALSE(threads.empty());
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  EXPECT_TRUE(std::all_of(threads.begin(), threads.end(), [&](auto id) { return id == threads.front(); }));
}

TEST(TimerTest, ConcurrentSetStopAndResetEndEachArmingOnce) {
  // On the real clock, under ThreadSanitizer: every arming of a timer (by AfterFunc, or by a
  // Reset that found it no longer pending) ends either in one run or in a Stop that reports
  // it prevented the run.
  constexpr int kThreads = 4, kPerThread = 150, kTimers = kThreads * kPerThread;
  std::vector<std::atomic<int>> ran(kTimers);
  std::vector<int> stopped(kTimers, 0), armings(kTimers, 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int i = t * kPerThread; i < (t + 1) * kPerThread; ++i) {
        Timer timer = AfterFunc(RealClock(), std::chrono::microseconds(rng() % 2000), [&, i] { ++ran[i]; });
        if (rng() % 3 == 0 && !timer.Reset(std::chrono::microseconds(rng() % 500))) ++armings[i];
        if (rng() % 2 == 0 && timer.Stop()) ++stopped[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kTimers; ++i) {
    while (ran[i] + stopped[i] < armings[i]) std::this_thread::sleep_for(milliseconds(1));
  }
  AwaitTimersIdle(*RealClock());
  for (int i = 0; i < kTimers; ++i) EXPECT_EQ(ran[i] + stopped[i], armings[i]) << i;
}

TEST(TimerTest, AClockReleasedByItsOwnTimerEndsCleanly) {
  Signal destroyed, release;
  std::shared_ptr<FakeClock> clock(new FakeClock(), [&](FakeClock* c) {
    delete c;
    destroyed.Close();
  });
  // The pending timer holds the clock; once it has run, the timer thread drops the last
  // reference and so ends its own queue.
  AfterFunc(clock, seconds(0), [release] { release.Wait(); });
  clock.reset();
  release.Close();
  destroyed.Wait();
}

}  // namespace
}  // namespace base
