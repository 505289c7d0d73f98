/*
 * Exercises signals and WaitFirst with threads and a fake clock, whose deadlines pass when a test
 * advances it. Where a helper thread does the waiting, the test thread ends the wait and joins the
 * helper before reading its result.
 */
#include "base/signal/signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/signal/wait_first.h"

namespace base {
namespace {

using std::chrono::seconds;

TEST(SignalTest, ClosesOnceAndRunsEachCallbackOnce) {
  Signal s;
  Signal copy = s;  // copies share the event
  int ran = 0, stopped_ran = 0;
  StopFunc kept = s.OnClose([&] { ++ran; });
  StopFunc stop = s.OnClose([&] { ++stopped_ran; });
  EXPECT_TRUE(stop());  // prevented its run
  EXPECT_FALSE(stop());
  EXPECT_FALSE(s.Closed());
  EXPECT_TRUE(copy.Close());
  EXPECT_FALSE(s.Close());
  EXPECT_TRUE(s.Closed());
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(stopped_ran, 0);
  EXPECT_FALSE(kept());  // it had run
  StopFunc late = s.OnClose([&] { ++ran; });  // already closed: runs at once
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(late());
}

TEST(SignalTest, WaitsEndAtTheClockDeadlineOrWhenClosed) {
  auto clock = std::make_shared<FakeClock>();
  Signal s;
  bool timed_out_result = true;
  std::thread waiter([&] { timed_out_result = s.WaitFor(*clock, seconds(5)); });
  // Without this the advance could come first, and a five-second wait begun after it would never
  // end.
  clock->AwaitWaiters(1);
  clock->Advance(seconds(5));
  waiter.join();
  EXPECT_FALSE(timed_out_result);

  bool closed_result = false;
  std::thread closed_waiter([&] { closed_result = s.WaitUntil(*clock, clock->Now() + seconds(5)); });
  clock->AwaitWaiters(1);
  s.Close();
  closed_waiter.join();
  EXPECT_TRUE(closed_result);
  // With a zero timeout the answer still is true, as it reports the closed state and not the
  // time-out.
  EXPECT_TRUE(s.WaitFor(*clock, seconds(0)));
}

TEST(WaitFirstTest, ReturnsWhicheverEndedFirst) {
  auto clock = std::make_shared<FakeClock>();
  struct Case {
    const char* name;
    int end;  // 0 and 2 close their signal, 1 cancels the context, 3 passes its deadline
    std::size_t want;
  };
  for (const Case& c : {Case{"first signal", 0, 0}, Case{"context cancelled", 1, 1}, Case{"last signal", 2, 2},
                        Case{"context deadline", 3, 1}}) {
    SCOPED_TRACE(c.name);
    Signal a, b;
    auto [ctx, cancel] = WithTimeout(Background(clock), seconds(10));
    // Not a valid index, so a result that was never written fails the check.
    std::size_t got = 99;
    std::thread waiter([&, ctx = ctx] { got = WaitFirst({a, ctx, b}); });
    switch (c.end) {
      case 0: a.Close(); break;
      case 1: cancel(); break;
      case 2: b.Close(); break;
      // Needs no AwaitWaiters: the deadline was fixed when the context was made, so an advance
      // that beats the waiter is still found by WaitFirst.
      case 3: clock->Advance(seconds(10)); break;
    }
    waiter.join();
    EXPECT_EQ(got, c.want);
    cancel();
  }
}

TEST(WaitFirstTest, AnEndThatAlreadyHappenedReturnsAtOnceLowestFirst) {
  Signal a, b;
  auto [ctx, cancel] = WithCancel(Background());
  b.Close();
  EXPECT_EQ(WaitFirst({a, ctx, b}), 2u);
  // Now both index 1 and index 2 have ended; 1 wins although b ended earlier.
  cancel();
  EXPECT_EQ(WaitFirst({a, ctx, b}), 1u);
}

TEST(WaitFirstTest, ConcurrentEndsGiveOneAnswerAndLeaveNothingRunning) {
  // Under ThreadSanitizer: the waiter's stops race the closers' callbacks.
  for (int round = 0; round < 200; ++round) {
    Signal a, b;
    auto [ctx, cancel] = WithCancel(Background());
    std::thread closer_a([a = a] { a.Close(); });
    std::thread canceller([cancel = cancel] { cancel(); });
    // Signal b stays open, so the answer is 0 or 1, depending on which thread gets there first.
    std::size_t got = WaitFirst({a, ctx, b});
    EXPECT_TRUE(got == 0 || got == 1) << got;
    closer_a.join();
    canceller.join();
  }
}

}  // namespace
}  // namespace base
