/*
 * Exercises the flush registry and the start-up state through their public functions. Both are
 * process-wide, so the flush tests clear the handlers around each test, and the start-up tests put
 * the state word back to 0 before they end. Timing runs on a FakeClock that the tests move by
 * hand, and handlers that must be caught halfway block on a condition variable until the test
 * releases them.
 */
#include "base/registry/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvane {
namespace {

using namespace std::chrono_literals;

// Clearing afterwards matters as much as before: the handlers capture test locals by reference,
// and one left registered would be called after those locals are gone.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { registry::ClearFlushHandlersForTest(); }
  void TearDown() override { registry::ClearFlushHandlersForTest(); }
};

TEST_F(RegistryTest, HandlersRunNewestFirst) {
  std::string order;
  registry::OnFlush([&] { order += "A"; });
  registry::OnFlush([&] { order += "B"; });
  registry::OnFlush([&] { order += "C"; });
  registry::Flush();
  EXPECT_EQ(order, "CBA");
  // Flushing works on a copy of the list and removes nothing, so the same three handlers run a
  // second time.
  auto [done, err] = registry::FlushWithTimeout(10s);
  EXPECT_TRUE(err.ok()) << err.message();
  done.wait();
  EXPECT_EQ(order, "CBACBA");
}

TEST_F(RegistryTest, IsFlushingWhileHandlersRun) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  registry::OnFlush([&] {
    std::unique_lock<std::mutex> l(mu);
    entered = true;
    cv.notify_all();
    // The wait gives up `mu` but not the registry's flushing mutex, which stays held while the
    // handler is parked; that is what IsFlushing detects.
    cv.wait(l, [&] { return release; });
  });
  EXPECT_FALSE(registry::IsFlushing());
  std::thread flusher([] { registry::Flush(); });
  {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return entered; });
  }
  EXPECT_TRUE(registry::IsFlushing());
  {
    std::lock_guard<std::mutex> l(mu);
    release = true;
  }
  cv.notify_all();
  flusher.join();
  EXPECT_FALSE(registry::IsFlushing());
}

// Handlers are numbered by registration: 0 is the oldest, 1 blocks, 2 does nothing. Newest first,
// 2 finishes, 1 hangs, and 0 is still waiting its turn when the limit passes.
TEST_F(RegistryTest, SlowHandlerIsReportedAndLaterOnesSkipped) {
  auto clock = std::make_shared<::base::FakeClock>();
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  std::atomic<bool> oldest_ran{false};
  registry::OnFlush([&] { oldest_ran = true; });
  registry::OnFlush([&] {
    std::unique_lock<std::mutex> l(mu);
    entered = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  });
  registry::OnFlush([] {});

  std::thread advancer([&] {
    {
      std::unique_lock<std::mutex> l(mu);
      cv.wait(l, [&] { return entered; });
    }
    clock->AwaitWaiters(1);
    // A wall-clock jump neither ends the wait nor shows in the durations: they are monotonic.
    clock->Set(clock->Now() + 1h);
    // Passes the 10 s deadline. Handler 2 finished at 0 s, so it took 0s, and handler 1 has been
    // running for 11 s since then.
    clock->Advance(11s);
  });
  auto [done, err] = registry::FlushWithTimeout(10s, clock);
  advancer.join();
  const std::string text = err.message();
  EXPECT_TRUE(text.starts_with("halvane.FlushWithTimeout: timed out, executing flush handlers exceeded 10s "
                               "(1 flushers remaining), profile:\nflusher 2 took 0s, source:\nthread "))
      << text;
  EXPECT_NE(text.find("\nflusher 1 is taking 11s, source:\nthread "), std::string::npos) << text;
  // The source is the stack taken inside OnFlush, so it names the test body that registered the
  // handler.
  EXPECT_NE(text.find("SlowHandlerIsReportedAndLaterOnesSkipped"), std::string::npos) << text;
  {
    std::lock_guard<std::mutex> l(mu);
    release = true;
  }
  cv.notify_all();
  // The flush goes on in a detached thread after the timeout; leaving before it ends would destroy
  // the mutex and flags its handler still uses.
  done.wait();
  // Handler 1 finishes at 11 s, past the deadline, which stops the loop before handler 0.
  EXPECT_FALSE(oldest_ran);
}

TEST_F(RegistryTest, StartupFlusherFlushesAfterThreeSecondsUnlessStopped) {
  auto clock = std::make_shared<::base::FakeClock>();
  std::atomic<int> flushes{0};
  registry::OnFlush([&] { ++flushes; });
  {
    std::jthread stopped = registry::StartStartupFlusher(clock);
    // The closing brace requests a stop and joins; the stop wakes the task from its wait, and it
    // returns without flushing.
    clock->AwaitWaiters(1);
  }  // stopped and joined here, before its time
  EXPECT_EQ(flushes, 0);

  std::jthread flusher = registry::StartStartupFlusher(clock);
  // The task must be waiting before the clock moves: its 3 seconds count from the start of the
  // wait, and a late start would leave the join below hanging.
  clock->AwaitWaiters(1);
  clock->Advance(2s);
  clock->Set(clock->Now() + 1h);  // the wall clock does not count
  EXPECT_EQ(flushes, 0);
  clock->Advance(1s);
  // A plain join requests no stop, so the task can end only by way of its flush.
  flusher.join();  // the task ends after its one flush
  EXPECT_EQ(flushes, 1);
}

TEST(StartStateTest, NeverStartedUnlessATestSaysSo) {
  EXPECT_FALSE(registry::Initialized());
  registry::SetInitializedForTest(true);
  EXPECT_TRUE(registry::Initialized());
  registry::SetInitializedForTest(false);
  const std::size_t before = registry::RegisteredInitCount();
  // Shared and captured by value because registered start-up functions are never removed: this one
  // outlives the test and runs in a later RunInitsForTest.
  auto ran = std::make_shared<bool>(false);
  registry::RegisterInit([ran] { *ran = true; });
  EXPECT_EQ(registry::RegisteredInitCount(), before + 1);
  EXPECT_FALSE(*ran);
}

TEST(StartStateTest, TheTestRunnerRunsEachStartUpFunctionOnceInOrderThenMarksTheStart) {
  EXPECT_FALSE(registry::InitBegun());
  auto order = std::make_shared<std::vector<std::string>>();
  registry::RegisterInit([order] {
    order->push_back("first");
    // Appended while the list is being run, so it lands behind "second" and still runs in the same
    // call.
    registry::RegisterInit([order] { order->push_back("registered by first"); });
  });
  registry::RegisterInit([order] {
    order->push_back("second");
    // The state word is 2 while the functions run: begun, but not yet initialized.
    if (registry::Initialized()) order->push_back("marked too early");
    if (!registry::InitBegun()) order->push_back("not marked as begun");
  });
  registry::RunInitsForTest();
  EXPECT_TRUE(registry::Initialized());
  EXPECT_EQ(*order, (std::vector<std::string>{"first", "second", "registered by first"}));
  registry::RegisterInit([order] { order->push_back("later"); });
  // Resumes after the last function already run, so only "later" is added and the size becomes 4.
  registry::RunInitsForTest();
  EXPECT_EQ(order->back(), "later");
  EXPECT_EQ(order->size(), 4u);
  registry::SetInitializedForTest(false);
}

}  // namespace
}  // namespace halvane
