#include "base/executor/executor.h"

#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "base/signal/signal.h"

namespace base {
namespace {

TEST(RunInBackground, BlockedTaskDoesNotHoldUpTheNext) {
  // The first task waits for the second, so they can only both finish on two threads.
  Signal second_ran;
  Signal first_done;
  RunInBackground([second_ran, first_done] {
    second_ran.Wait();
    first_done.Close();
  });
  RunInBackground([second_ran] { second_ran.Close(); });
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
    RunInBackground([count] {
      std::lock_guard lock(count->mu);
      if (++count->ran == kTasks) count->all_ran.Close();
    });
  }
  count->all_ran.Wait();
}

}  // namespace
}  // namespace base
