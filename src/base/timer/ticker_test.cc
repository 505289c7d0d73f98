/*
 * Runs tickers on a FakeClock, where time moves only when a test advances it, so tick times can be
 * compared exactly and without real waiting. Each step advances the clock, lets the timer thread
 * finish what came due, and only then looks at the recorded ticks.
 */
#include "base/timer/ticker.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "base/timer/timer.h"

namespace base {
namespace {

using std::chrono::seconds;

// Records the times a ticker hands its function.
class TickLog {
 public:
  // The returned function keeps a bare pointer to this log, so the log must outlive the ticker;
  // the tests declare it first.
  std::function<void(TimePoint)> Record() {
    return [this](TimePoint t) {
      std::lock_guard<std::mutex> l(mu_);
      ticks_.push_back(t);
    };
  }
  std::vector<TimePoint> ticks() {
    std::lock_guard<std::mutex> l(mu_);
    return ticks_;
  }

 private:
  std::mutex mu_;
  std::vector<TimePoint> ticks_;
};

// Advancing only makes a tick due; its function runs on the timer thread, so without the wait an
// expectation could look too early.
void AdvanceAndSettle(FakeClock& clock, Duration d) {
  clock.Advance(d);
  AwaitTimersIdle(clock);
}

TEST(TickerTest, TicksOncePerPeriodWithTheClocksTime) {
  auto clock = std::make_shared<FakeClock>();
  const TimePoint start = clock->Now();
  TickLog log;
  Ticker ticker(clock, seconds(900), log.Record());
  AdvanceAndSettle(*clock, seconds(899));
  EXPECT_TRUE(log.ticks().empty());
  AdvanceAndSettle(*clock, seconds(1));
  AdvanceAndSettle(*clock, seconds(900));
  EXPECT_EQ(log.ticks(), (std::vector<TimePoint>{start + seconds(900), start + seconds(1800)}));
}

TEST(TickerTest, ALateTickRunsOnceAndKeepsTheSchedule) {
  auto clock = std::make_shared<FakeClock>();
  const TimePoint start = clock->Now();
  TickLog log;
  Ticker ticker(clock, seconds(10), log.Record());
  // The tick due at 10 s runs at 35 s: (35 - 10) / 10 gives 2 missed, so the next is due at 10 +
  // 10 * 3 = 40 s.
  AdvanceAndSettle(*clock, seconds(35));  // three periods passed at once
  EXPECT_EQ(log.ticks(), std::vector<TimePoint>{start + seconds(35)});
  AdvanceAndSettle(*clock, seconds(4));  // 39 s: the next tick is due at 40 s
  EXPECT_EQ(log.ticks().size(), 1u);
  AdvanceAndSettle(*clock, seconds(1));
  EXPECT_EQ(log.ticks().size(), 2u);
}

TEST(TickerTest, StopResetAndDroppingTheTicker) {
  auto clock = std::make_shared<FakeClock>();
  TickLog log;
  {
    Ticker ticker(clock, seconds(10), log.Record());
    ticker.Stop();
    AdvanceAndSettle(*clock, seconds(30));
    EXPECT_TRUE(log.ticks().empty());
    ticker.Reset(seconds(5));  // restarts a stopped ticker with the new period
    AdvanceAndSettle(*clock, seconds(5));
    EXPECT_EQ(log.ticks().size(), 1u);
    // The clock stands at 35 s, so the next tick moves from 40 s to 55 s.
    ticker.Reset(seconds(20));  // a running one moves to the new schedule
    AdvanceAndSettle(*clock, seconds(19));
    EXPECT_EQ(log.ticks().size(), 1u);
    AdvanceAndSettle(*clock, seconds(1));
    EXPECT_EQ(log.ticks().size(), 2u);
  }
  AdvanceAndSettle(*clock, seconds(100));  // the dropped ticker ticks no more
  EXPECT_EQ(log.ticks().size(), 2u);
}

TEST(TickerTest, ATickMayStopItsOwnTicker) {
  auto clock = std::make_shared<FakeClock>();
  int ticks = 0;
  Ticker ticker;
  // The function captures the outer variable, which owns the state by the time the clock moves.
  // Stop can take the state's lock here because Fire releases it before calling the function.
  ticker = Ticker(clock, seconds(1), [&](TimePoint) {
    ++ticks;
    ticker.Stop();
  });
  AdvanceAndSettle(*clock, seconds(1));
  AdvanceAndSettle(*clock, seconds(1));
  EXPECT_EQ(ticks, 1);
}

}  // namespace
}  // namespace base
