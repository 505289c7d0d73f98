#include "base/rate/sometimes.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace base::rate {
namespace {

using std::chrono::seconds;

// The call numbers, out of `calls`, on which the action ran.
std::vector<int> RunCalls(Sometimes& s, int calls) {
  std::vector<int> ran;
  for (int i = 0; i < calls; ++i) s.Do([&] { ran.push_back(i); });
  return ran;
}

TEST(Sometimes, CountingRules) {
  struct Case {
    std::int64_t first, every;
    std::vector<int> ran;
  };
  const Case cases[] = {
      {0, 0, {0}},
      {0, 3, {0, 3, 6, 9}},
      {0, -3, {0, 3, 6, 9}},
      {2, 5, {0, 1, 5, 10}},
      {3, 0, {0, 1, 2}},
      {0, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {0, -1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {-2, 0, {0}},
      {0, INT64_MIN, {0}},
  };
  for (const Case& c : cases) {
    Sometimes s;
    s.First = c.first;
    s.Every = c.every;
    EXPECT_EQ(RunCalls(s, 12), c.ran) << "First " << c.first << " Every " << c.every;
  }
}

TEST(Sometimes, IntervalCountsFromTheEndOfTheLastRun) {
  auto clock = std::make_shared<FakeClock>();
  Sometimes s;
  s.Interval = seconds(10);
  s.TimeSource = clock;
  int runs = 0;
  // The first run takes 4 seconds: the interval starts when it returns.
  s.Do([&] {
    ++runs;
    clock->Advance(seconds(4));
  });
  EXPECT_EQ(runs, 1);
  clock->Advance(seconds(9));
  s.Do([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  clock->Advance(seconds(1));
  s.Do([&] { ++runs; });
  EXPECT_EQ(runs, 2);
  s.Do([&] { ++runs; });
  EXPECT_EQ(runs, 2);
  clock->Advance(seconds(10));
  s.Do([&] { ++runs; });
  EXPECT_EQ(runs, 3);
}

// The interval is measured on the monotonic clock: setting the wall clock neither cuts it short
// nor stretches it.
TEST(Sometimes, WallClockJumpsLeaveTheIntervalAlone) {
  auto clock = std::make_shared<FakeClock>();
  Sometimes s;
  s.Interval = seconds(10);
  s.TimeSource = clock;
  int runs = 0;
  s.Do([&] { ++runs; });
  clock->Set(clock->Now() + std::chrono::hours(1));
  s.Do([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  clock->Set(clock->Now() - std::chrono::hours(2));
  clock->Advance(seconds(10));
  s.Do([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

TEST(Sometimes, FirstAndIntervalAreAlternatives) {
  auto clock = std::make_shared<FakeClock>();
  Sometimes s;
  s.First = 3;
  s.Interval = std::chrono::minutes(1);
  s.TimeSource = clock;
  std::vector<int> ran;
  for (int i = 0; i < 6; ++i) {
    s.Do([&] { ran.push_back(i); });
    clock->Advance(seconds(15));
  }
  // Calls 0 to 2 by First; the last run ended at 30 s, so no call runs again before 90 s.
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  s.Do([&] { ran.push_back(6); });  // at 90 s
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 6}));
}

TEST(Sometimes, CallersFromManyThreadsAreCountedOnce) {
  Sometimes s;
  s.Every = 10;
  int runs = 0;  // written only under Sometimes' lock
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) s.Do([&] { ++runs; });
    });
  }
  threads.clear();
  EXPECT_EQ(runs, 100);
}

}  // namespace
}  // namespace base::rate
