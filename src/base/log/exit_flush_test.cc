// The exit path: the exit flush's own handlers, and exits that meet an exit flush under way.
// Each case runs in a child process (a death test), since it ends the process.
#include "base/log/exit_flush.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/exit.h"
#include "base/log/log.h"
#include "base/log/sink.h"
#include "base/log/stderr_sink.h"
#include "base/registry/registry.h"

namespace base {
namespace {

using namespace std::chrono_literals;

// In the child: entries on standard error, no handlers but the test's, the exit hook installed,
// and a clock that moves only when the test says.
std::shared_ptr<FakeClock> PrepareChild() {
  log::ReplaceSinksForTest({std::make_shared<log::StderrSink>()}, {});
  halvane::registry::ClearFlushHandlersForTest();
  log::RegisterExitHook();
  auto clock = std::make_shared<FakeClock>();
  log::SetExitClockForTest(clock);
  return clock;
}

void Say(const char* text) { log::WriteAll(2, text); }

TEST(ExitFlushDeathTest, RegistersItsHandlersAndRunsEveryHandlerNewestFirst) {
  EXPECT_EXIT(
      {
        PrepareChild();
        halvane::registry::OnFlush([] { Say("start-up handler\n"); });
        log::SetExtraExitFlush([] { Say("extra exit flush\n"); });
        log::SetExitFileFlush([] { Say("file flush\n"); });
        base::Exit(3);
      },
      ::testing::ExitedWithCode(3), "^file flush\nextra exit flush\nstart-up handler\n$");
}

// A second exit on another thread says that it waits, and the first exit's status stands.
TEST(ExitFlushDeathTest, ExitDuringAnExitFlushWaitsForIt) {
  EXPECT_EXIT(
      {
        static std::shared_ptr<FakeClock> clock = PrepareChild();
        static std::atomic<bool> entered(false);
        static std::atomic<bool> release(false);
        halvane::registry::OnFlush([] {
          entered = true;
          while (!release) std::this_thread::yield();
        });
        std::thread([] { base::Exit(3); }).detach();
        while (!entered) std::this_thread::yield();
        // Both exits wait on the clock (the first for its handlers, the second for the first).
        std::thread([] {
          clock->AwaitWaiters(2);
          release = true;
        }).detach();
        base::Exit(4);
      },
      ::testing::ExitedWithCode(3), "^Waiting 15s on a previous flush to finish, caller:\nthread [0-9]+ \\[running\\]:\n");
}

// An exit from inside a flush handler waits too, and nothing waits for ever: the first exit's
// flush gives up on that handler after its 10 seconds.
TEST(ExitFlushDeathTest, ExitFromAFlushHandlerEndsNoLaterThanTheLimit) {
  EXPECT_EXIT(
      {
        static std::shared_ptr<FakeClock> clock = PrepareChild();
        halvane::registry::OnFlush([] { base::Exit(5); });
        std::thread([] {
          clock->AwaitWaiters(2);
          clock->Advance(10s);
        }).detach();
        base::Exit(3);
      },
      ::testing::ExitedWithCode(3),
      "Waiting 15s on a previous flush to finish, caller:\n.*halvane\\.FlushWithTimeout: timed out, executing flush "
      "handlers exceeded 10s \\(0 flushers remaining\\), profile:\n.*flusher 0 is taking 10s");
}

// Where the fatal sequence cannot abort, its exit meets the finished exit flush: the waiting
// texts and the pause, then status 2.
TEST(ExitFlushDeathTest, FatalThatCannotAbortEndsAsASecondExit) {
  EXPECT_EXIT(
      {
        static std::shared_ptr<FakeClock> clock = PrepareChild();
        log::SetAbortFuncForTest([] {
          // From here on the only wait is the second exit's pause.
          std::thread([] {
            for (;;) {
              clock->AwaitWaiters(1);
              clock->Advance(15s);
            }
          }).detach();
          return Error("no signal here");
        });
        log::Fatal("doom");
      },
      ::testing::ExitedWithCode(2),
      "\\] doom\n\nthread .*abortProcess returned unexpectedly: no signal here\n.*Waiting 15s on a previous flush to "
      "finish, caller:\n.*Done waiting for flushing to finish in another call, waiting another 15s to allow the first "
      "call to execute crash reporting \\(kadavro\\) and exit with the original exit code\n$");
}

}  // namespace
}  // namespace base
