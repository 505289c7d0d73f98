/*
 * Checks the pauses, the retry budget and the ways a retry loop can end, mostly on a fake clock so
 * that seconds of back-off take no real time. The fixture installs a retryer whose pauses are
 * recorded in a shared list, and a driver thread advances the clock by each recorded pause once
 * the loop is asleep. Tests then compare the number of calls, the pauses and the captured log
 * lines. Tests that end the pause themselves, or never sleep, leave the driver out.
 */
#include "cloud/transport/ssa/retry/retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "cloud/transport/ssa/grpclog/capture_for_test.h"

namespace cloud::transport::ssa::retry {
namespace {

using std::chrono::milliseconds;
using Lines = std::vector<std::string>;

// The draw at the top of its range, so every pause is its ceiling.
std::int64_t Top(std::int64_t n) { return n - 1; }

TEST(RetryBackoffTest, CeilingsDoubleFrom100MsUpTo30s) {
  DefaultBackoff top(Top);
  // Doubling 25,600 ms would give 51,200 ms, so the tenth pause shows the 30 s cap and the
  // eleventh shows that it stays there.
  const std::vector<base::Duration> want = {milliseconds(100),  milliseconds(200),   milliseconds(400),
                                            milliseconds(800),  milliseconds(1600),  milliseconds(3200),
                                            milliseconds(6400), milliseconds(12800), milliseconds(25600),
                                            milliseconds(30000), milliseconds(30000)};
  for (base::Duration d : want) EXPECT_EQ(top.Pause(), d);

  // A draw of 0 gives the shortest pause, 1 ns, so a pause is never zero.
  DefaultBackoff bottom([](std::int64_t) { return std::int64_t{0}; });
  EXPECT_EQ(bottom.Pause(), base::Duration(1));

  // The real draw is random, so only its range can be checked against each ceiling.
  DefaultBackoff uniform;
  for (base::Duration ceiling : want) {
    base::Duration pause = uniform.Pause();
    EXPECT_GE(pause, base::Duration(1));
    EXPECT_LE(pause, ceiling);
  }
}

TEST(RetryBackoffTest, RetryerGrantsFiveRetriesOfFailuresOnly) {
  SSARetryer retryer(std::make_unique<DefaultBackoff>(Top));
  // An empty error is a success: it is refused and must not use up a retry, as the five grants
  // that follow prove.
  EXPECT_EQ(retryer.Retry(base::Error()), std::make_pair(base::Duration::zero(), false));
  base::Error err("agent unreachable");
  for (base::Duration pause : {milliseconds(100), milliseconds(200), milliseconds(400), milliseconds(800),
                               milliseconds(1600)}) {
    EXPECT_EQ(retryer.Retry(err), std::make_pair(base::Duration(pause), true));
  }
  EXPECT_EQ(retryer.Retry(err), std::make_pair(base::Duration::zero(), false));
}

// A back-off that records the pauses of the default one it wraps.
class RecordingBackoff final : public Backoff {
 public:
  explicit RecordingBackoff(std::vector<base::Duration>* pauses, std::mutex* mu) : pauses_(pauses), mu_(mu) {}
  base::Duration Pause() override {
    base::Duration d = inner_.Pause();
    // The retry loop appends here while the driver thread reads the same list.
    std::lock_guard lock(*mu_);
    pauses_->push_back(d);
    return d;
  }

 private:
  DefaultBackoff inner_{Top};
  std::vector<base::Duration>* pauses_;
  std::mutex* mu_;
};

// Runs retry loops on a fake clock: the retryers draw at the top and record their pauses, and a
// driver advances the clock by each pause once the loop sleeps on it.
class RetryRunTest : public ::testing::Test {
 protected:
  // The lambda reaches the list and its mutex through this, and runs only when a test calls Run,
  // by which time the whole fixture is built.
  RetryRunTest()
      : override_([this] { return std::make_unique<SSARetryer>(std::make_unique<RecordingBackoff>(&pauses_, &mu_)); }) {}

  // Advances the clock by every recorded pause that a sleeper waits on, until stopped.
  void StartDriver() {
    driver_ = std::thread([this] {
      std::size_t advanced = 0;
      while (!stop_.load()) {
        // Zero means there is nothing to advance; a recorded pause is at least 1 ns, so the two
        // cannot be confused.
        base::Duration next{};
        {
          std::lock_guard lock(mu_);
          // A pause is recorded before the loop starts sleeping on it. Advancing without a waiter
          // would move the clock too early, and the sleep would then wait for time that nobody
          // adds. The index makes sure each pause is used once.
          if (advanced < pauses_.size() && clock_->Waiters() > 0) next = pauses_[advanced++];
        }
        if (next != base::Duration{}) {
          // Done after the lock is released, so a woken loop can record its next pause at once.
          clock_->Advance(next);
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  ~RetryRunTest() override {
    // The driver uses the clock, the list and the mutex, so it must be joined before the members
    // go. Destroying a std::thread that is still joinable would end the process; tests without a
    // driver skip the join.
    stop_.store(true);
    if (driver_.joinable()) driver_.join();
  }

  std::vector<base::Duration> pauses() {
    std::lock_guard lock(mu_);
    return pauses_;
  }

  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::mutex mu_;
  std::vector<base::Duration> pauses_;
  // Declared after the list and mutex its constructor uses, and so destroyed, restoring the
  // previous constructor, before them.
  ScopedRetryerConstructor override_;
  std::atomic<bool> stop_{false};
  std::thread driver_;
  grpclog::LogCapture log_;
};

TEST_F(RetryRunTest, SuccessAtOnceIsOneCallAndItsVerboseLine) {
  int calls = 0;
  retry::Run(base::Background(clock_), [&] {
    ++calls;
    return base::Error();
  });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(pauses().empty());
  EXPECT_EQ(log_.lines(), Lines{"retry conditions not met, exit the loop"});
}

TEST_F(RetryRunTest, AlwaysFailingIsSixCallsAfterPausesUpTo1600Ms) {
  StartDriver();
  std::vector<base::TimePoint> calls;
  retry::Run(base::Background(clock_), [&] {
    calls.push_back(clock_->Now());
    return base::Error("agent unreachable");
  });
  // On the fake clock the calls fall at 0, 100, 300, 700, 1500 and 3100 ms.
  ASSERT_EQ(calls.size(), 6u);
  const std::vector<base::Duration> want = {milliseconds(100), milliseconds(200), milliseconds(400),
                                            milliseconds(800), milliseconds(1600)};
  EXPECT_EQ(pauses(), want);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(calls[i + 1] - calls[i], want[i]) << "pause " << i;
  // Five failures are granted a retry and log it; the sixth is refused, so it leaves only the exit
  // line.
  Lines lines(5, "will attempt retry: agent unreachable");
  lines.push_back("retry conditions not met, exit the loop");
  EXPECT_EQ(log_.lines(), lines);
}

TEST_F(RetryRunTest, SuccessAfterFailuresEndsTheLoop) {
  StartDriver();
  int calls = 0;
  // Calls 1 and 2 fail and call 3 succeeds.
  retry::Run(base::Background(clock_), [&] { return ++calls < 3 ? base::Error("not yet") : base::Error(); });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(log_.lines(), (Lines{"will attempt retry: not yet", "will attempt retry: not yet",
                                 "retry conditions not met, exit the loop"}));
}

TEST_F(RetryRunTest, EndedContextRunsTheAttemptOnceWithoutSleeping) {
  auto [ctx, cancel] = base::WithCancel(base::Background(clock_));
  cancel();
  int calls = 0;
  retry::Run(ctx, [&] {
    ++calls;
    return base::Error("agent unreachable");
  });
  EXPECT_EQ(calls, 1);
  // The retry is granted and logged before the context is looked at, hence both lines although no
  // second call follows.
  EXPECT_EQ(log_.lines(), (Lines{"will attempt retry: agent unreachable",
                                 "exit retry loop due to context error: context canceled"}));
}

TEST_F(RetryRunTest, ContextEndingInAPauseStopsTheLoop) {
  auto [ctx, cancel] = base::WithCancel(base::Background(clock_));
  // No driver runs here, so the clock stands still and only the cancellation can end the pause.
  // Waiting for a sleeper first makes sure it hits the pause and not the check before it.
  std::thread canceller([&, cancel = cancel] {
    clock_->AwaitWaiters(1);
    cancel();
  });
  int calls = 0;
  retry::Run(ctx, [&] {
    ++calls;
    return base::Error("agent unreachable");
  });
  canceller.join();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(log_.lines(), (Lines{"will attempt retry: agent unreachable",
                                 "exit retry loop due to sleep error: context canceled"}));
}

TEST_F(RetryRunTest, DeadlineInsideAPauseStopsTheLoop) {
  StartDriver();
  // Calls at 0, 100 and 300 ms; the deadline falls inside the 400 ms pause that follows.
  auto [ctx, cancel] = base::WithTimeout(base::Background(clock_), milliseconds(350));
  int calls = 0;
  retry::Run(ctx, [&] {
    ++calls;
    return base::Error("agent unreachable");
  });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(log_.lines().back(), "exit retry loop due to sleep error: context deadline exceeded");
}

TEST(RetryConstructorTest, OverrideIsUsedWhileItLivesThenTheDefaultAgain) {
  std::atomic<int> made{0};
  {
    ScopedRetryerConstructor zero_pauses([&] {
      ++made;
      // Each pause is 1 ns, which lets this run use the real clock.
      return std::make_unique<SSARetryer>(std::make_unique<DefaultBackoff>([](std::int64_t) { return std::int64_t{0}; }));
    });
    int calls = 0;
    // Success on the sixth call uses all five retries, yet one retryer must have served the whole
    // run.
    retry::Run(base::Background(), [&] { return ++calls < 6 ? base::Error("again") : base::Error(); });
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(made.load(), 1);
  }
  // The default retryer is back: an ended real-time context never reaches a pause.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  int calls = 0;
  retry::Run(ctx, [&] {
    ++calls;
    return base::Error("again");
  });
  EXPECT_EQ(calls, 1);
  // The count has not moved, so this run did not use the override's constructor.
  EXPECT_EQ(made.load(), 1);
}

TEST(RetrySleepTest, ElapsesOrEndsWithTheContext) {
  auto clock = std::make_shared<base::FakeClock>();
  auto ctx = base::Background(clock);
  std::thread advancer([&] {
    clock->AwaitWaiters(1);
    clock->Advance(milliseconds(250));
  });
  // The sleeper blocks this thread, so another one has to advance the clock once the wait is
  // registered.
  EXPECT_FALSE(Sleep(ctx, milliseconds(250)));
  advancer.join();

  // The 10 ms deadline comes long before the hour asked for, so the context's error must come
  // back.
  auto [ended, cancel] = base::WithTimeout(ctx, milliseconds(10));
  std::thread past([&] {
    clock->AwaitWaiters(1);
    clock->Advance(milliseconds(10));
  });
  EXPECT_TRUE(base::Is(Sleep(ended, std::chrono::hours(1)), base::kErrDeadlineExceeded));
  past.join();
  // No thread advances the clock any more, so a zero wait has to return by itself.
  EXPECT_FALSE(Sleep(ctx, base::Duration::zero()));
}

}  // namespace
}  // namespace cloud::transport::ssa::retry
