#include "base/executor/executor.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/signal/signal.h"

namespace base {
namespace {

// Long enough for any task here to run; a task that never runs fails the test instead of hanging it.
constexpr Duration kBound = std::chrono::seconds(60);

TEST(RunInBackground, BlockedTaskDoesNotHoldUpTheNext) {
  // The first task waits for the second, so they can only both finish on two threads.
  Signal second_ran;
  Signal first_done;
  ASSERT_FALSE(RunInBackground([second_ran, first_done] {
    second_ran.Wait();
    first_done.Close();
  }));
  ASSERT_FALSE(RunInBackground([second_ran] { second_ran.Close(); }));
  first_done.Wait();
}

TEST(RunInBackground, EveryQueuedTaskRuns) {
  constexpr int kTasks = 200;
  struct Count {
    std::mutex mu;
    int ran = 0;
    Signal all_ran;
  };
  auto count = std::make_shared<Count>();
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_FALSE(RunInBackground([count] {
      std::lock_guard lock(count->mu);
      if (++count->ran == kTasks) count->all_ran.Close();
    }));
  }
  count->all_ran.Wait();
}

TEST(RunInBackground, RefusedTaskNeverRunsAndThePoolServesOnceThreadsComeBack) {
  // A task that blocks while the system refuses threads, and an idle thread beside it.
  Signal release;
  Signal blocked_ran;
  ASSERT_FALSE(RunInBackground([release, blocked_ran] {
    release.Wait();
    blocked_ran.Close();
  }));
  Signal warmed;
  ASSERT_FALSE(RunInBackground([warmed] { warmed.Close(); }));
  ASSERT_TRUE(warmed.WaitFor(*RealClock(), kBound));

  RefuseThreadStartsForTest(2);
  for (int i = 0; i < 2; ++i) {
    auto captured = std::make_shared<int>(0);
    const std::weak_ptr<int> alive = captured;
    bool ran = false;
    const Error err = RunInBackground([captured = std::move(captured), &ran] { ran = true; });
    EXPECT_TRUE(Is(err, kErrNoThread));
    EXPECT_EQ(err.message(), "cannot start a thread: Resource temporarily unavailable");
    EXPECT_TRUE(alive.expired()) << "a refused task's captures go before RunInBackground returns";
    EXPECT_FALSE(ran);
  }

  // Threads are given again: a new task runs while the blocked one still blocks, and then that
  // one finishes too.
  Signal next_ran;
  ASSERT_FALSE(RunInBackground([next_ran] { next_ran.Close(); }));
  ASSERT_TRUE(next_ran.WaitFor(*RealClock(), kBound));
  EXPECT_FALSE(blocked_ran.Closed());
  release.Close();
  EXPECT_TRUE(blocked_ran.WaitFor(*RealClock(), kBound));
}

}  // namespace
}  // namespace base
