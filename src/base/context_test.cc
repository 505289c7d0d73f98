#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "base/timer/timer.h"

namespace base {
namespace {

using std::chrono::seconds;

TEST(ContextTest, DeadlineEndsAWaitWithTheDeadlineError) {
  auto clock = std::make_shared<FakeClock>();
  auto [ctx, cancel] = WithTimeout(Background(clock), seconds(600));
  EXPECT_FALSE(ctx->Err());
  Error result;
  std::thread waiter([&, ctx = ctx] { result = ctx->Wait(seconds(3600)); });
  clock->AwaitWaiters(1);
  clock->Advance(seconds(599));
  clock->Advance(seconds(1));
  waiter.join();
  EXPECT_TRUE(Is(result, kErrDeadlineExceeded));
  EXPECT_EQ(result.message(), "context deadline exceeded");
}

TEST(ContextTest, ShortWaitReturnsEmptyBeforeTheDeadline) {
  auto clock = std::make_shared<FakeClock>();
  auto [ctx, cancel] = WithTimeout(Background(clock), seconds(10));
  Error result = Error("unset");
  std::thread waiter([&, ctx = ctx] { result = ctx->Wait(seconds(2)); });
  clock->AwaitWaiters(1);
  clock->Advance(seconds(2));
  waiter.join();
  EXPECT_FALSE(result);
}

TEST(ContextTest, CancelEndsWaitsOfTheContextAndItsChildren) {
  auto [parent, cancel] = WithCancel(Background());
  auto [child, child_cancel] = WithTimeout(parent, seconds(3600));
  static const int key = 0;
  auto valued = WithValue(child, &key, 7);
  Error result;
  std::thread waiter([&, valued = valued] { result = valued->WaitDone(); });
  cancel();
  waiter.join();
  EXPECT_TRUE(Is(result, kErrCanceled));
  EXPECT_TRUE(Is(parent->Err(), kErrCanceled));
  cancel();  // a second cancel is harmless
  auto [late, late_cancel] = WithCancel(parent);
  EXPECT_TRUE(Is(late->Err(), kErrCanceled));
}

TEST(ContextTest, ValuesAreFoundByKeyAddress) {
  struct Key {
    const char* comment;
  };
  static const Key a{"same"}, b{"same"};
  auto ctx = WithValue(WithValue(Background(), &a, std::string("A")), &b, std::string("B"));
  ASSERT_NE(ctx->Value(&a), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*ctx->Value(&a)), "A");
  EXPECT_EQ(std::any_cast<std::string>(*ctx->Value(&b)), "B");
  static const Key c{"other"};
  EXPECT_EQ(ctx->Value(&c), nullptr);
}

TEST(ContextTest, ChildDeadlineNeverExtendsTheParents) {
  auto clock = std::make_shared<FakeClock>();
  auto [parent, c1] = WithTimeout(Background(clock), seconds(5));
  auto [child, c2] = WithTimeout(parent, seconds(50));
  EXPECT_EQ(*child->Deadline(), *parent->Deadline());
}

TEST(ContextTest, AfterCancelRunsOnceOnCancelUnlessUnregistered) {
  auto clock = std::make_shared<FakeClock>();
  auto [parent, cancel] = WithCancel(Background(clock));
  auto [child, child_cancel] = WithTimeout(parent, seconds(10));
  static const int key = 0;
  auto valued = WithValue(child, &key, 7);
  int ran = 0, dropped = 0;
  CancelFunc unregister = AfterCancel(valued, [&] { ++ran; });
  AfterCancel(child, [&] { ++dropped; })();
  clock->Advance(seconds(11));  // a passing deadline runs nothing
  EXPECT_TRUE(Is(child->Err(), kErrDeadlineExceeded));
  EXPECT_EQ(ran, 0);
  cancel();
  cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(dropped, 0);
  unregister();  // harmless after the run
  AfterCancel(child, [&] { ++ran; });  // already cancelled: runs at once
  EXPECT_EQ(ran, 2);
  AfterCancel(Background(), [&] { ++ran; })();
  EXPECT_EQ(ran, 2);
}

TEST(ContextTest, UnregisteringWaitsForARunInProgress) {
  auto [ctx, cancel] = WithCancel(Background());
  std::promise<void> started, release;
  std::atomic<bool> finished{false};
  CancelFunc unregister = AfterCancel(ctx, [&, go = release.get_future().share()] {
    started.set_value();
    go.wait();
    finished = true;
  });
  std::thread canceller([cancel = cancel] { cancel(); });
  started.get_future().wait();
  bool finished_first = false;
  std::thread unregisterer([&] {
    unregister();
    finished_first = finished.load();
  });
  release.set_value();
  unregisterer.join();
  canceller.join();
  EXPECT_TRUE(finished_first);
}

TEST(ContextTest, WithoutCancelKeepsValuesButNeverEnds) {
  auto clock = std::make_shared<FakeClock>();
  static const int key = 0;
  auto [parent, cancel] = WithTimeout(WithValue(Background(clock), &key, 7), seconds(5));
  ContextPtr detached = WithoutCancel(parent);
  int ran = 0;
  CancelFunc unregister = AfterCancel(detached, [&] { ++ran; });
  cancel();
  clock->Advance(seconds(10));
  EXPECT_TRUE(Is(parent->Err(), kErrCanceled));
  EXPECT_FALSE(detached->Err());
  EXPECT_FALSE(detached->Deadline());
  EXPECT_EQ(ran, 0);
  ASSERT_NE(detached->Value(&key), nullptr);
  EXPECT_EQ(std::any_cast<int>(*detached->Value(&key)), 7);
  EXPECT_EQ(detached->clock(), parent->clock());
  // A child may end again on its own.
  auto [child, child_cancel] = WithTimeout(detached, seconds(1));
  clock->Advance(seconds(1));
  EXPECT_TRUE(Is(child->Err(), kErrDeadlineExceeded));
  unregister();
}

// A waiter on a condition of its own ends when the condition holds, when its context is
// cancelled from another thread, or when its deadline passes; a context that has already ended
// does not wait at all.
TEST(ContextTest, WaitOnEndsWithTheConditionOrTheContext) {
  enum class End { kCondition, kCancel, kDeadline };
  for (End end : {End::kCondition, End::kCancel, End::kDeadline}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto clock = std::make_shared<FakeClock>();
    auto [ctx, cancel] = WithTimeout(Background(clock), seconds(10));
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    std::optional<bool> got;
    std::thread waiter([&, ctx = ctx] {
      std::unique_lock<std::mutex> l(mu);
      const bool done = WaitOn(ctx, l, cv, [&] { return ready; });
      got = done;
    });
    clock->AwaitWaiters(1);
    if (end == End::kCondition) {
      std::lock_guard<std::mutex> l(mu);
      ready = true;
      cv.notify_all();
    } else if (end == End::kCancel) {
      cancel();
    } else {
      clock->Advance(seconds(10));
    }
    waiter.join();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, end == End::kCondition);
    cancel();
  }
  auto [ended, cancel] = WithCancel(Background());
  cancel();
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock<std::mutex> l(mu);
  EXPECT_FALSE(WaitOn(ended, l, cv, [] { return false; }));
  EXPECT_TRUE(l.owns_lock());
}

TEST(ContextTest, AfterDoneRunsOnCancelOrDeadlineAndNeverAfterAStop) {
  auto clock = std::make_shared<FakeClock>();
  std::atomic<int> ran{0};
  // Already ended: at once, on this thread.
  auto [cancelled, cancel] = WithCancel(Background(clock));
  cancel();
  EXPECT_FALSE(AfterDone(cancelled, [&] { ++ran; })());
  EXPECT_EQ(ran, 1);

  // Past its deadline: when the clock passes it, on the timer thread.
  auto [timed, timed_cancel] = WithTimeout(Background(clock), seconds(5));
  StopFunc stop_timed = AfterDone(timed, [&] { ++ran; });
  clock->Advance(seconds(4));
  AwaitTimersIdle(*clock);
  EXPECT_EQ(ran, 1);
  clock->Advance(seconds(1));
  AwaitTimersIdle(*clock);
  EXPECT_EQ(ran, 2);
  timed_cancel();  // a cancel after the deadline runs it no second time
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(stop_timed());

  // Cancelled before the deadline: on the cancelling thread, and the deadline adds nothing.
  auto [both, both_cancel] = WithTimeout(Background(clock), seconds(5));
  StopFunc stop_both = AfterDone(both, [&] { ++ran; });
  both_cancel();
  EXPECT_EQ(ran, 3);
  clock->Advance(seconds(5));
  AwaitTimersIdle(*clock);
  EXPECT_EQ(ran, 3);
  EXPECT_FALSE(stop_both());

  // Stopped: neither the cancel nor the deadline runs it.
  auto [stopped, stopped_cancel] = WithTimeout(Background(clock), seconds(5));
  StopFunc stop = AfterDone(stopped, [&] { ++ran; });
  EXPECT_TRUE(stop());
  clock->Advance(seconds(5));
  AwaitTimersIdle(*clock);
  stopped_cancel();
  EXPECT_EQ(ran, 3);
  EXPECT_FALSE(stop());
}

TEST(ContextTest, AfterDoneStopRacingTheDeadlineReportsTheTruth) {
  // Under ThreadSanitizer, on the real clock: stop returns true exactly when the function did
  // not run, and the function never runs after that.
  for (int round = 0; round < 200; ++round) {
    auto [ctx, cancel] = WithTimeout(Background(), std::chrono::microseconds(round % 50));
    std::atomic<int> ran{0};
    StopFunc stop = AfterDone(ctx, [&ran] { ++ran; });
    const bool prevented = stop();
    const int seen = ran.load();
    EXPECT_EQ(seen, prevented ? 0 : 1) << round;
    cancel();
    EXPECT_EQ(ran.load(), seen) << round;
  }
}

// A fake clock that moves on each time its wall face is read, as when another thread advances a
// clock while the code reads it: every Now() is followed by a step of both faces.
class ClockThatMovesWhenRead final : public Clock {
 public:
  explicit ClockThatMovesWhenRead(Duration step) : step_(step) {}
  TimePoint Now() const override {
    const TimePoint t = inner_.Now();
    inner_.Advance(step_);
    return t;
  }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                 const std::function<bool()>& done) const override {
    return inner_.WaitUntil(lock, cv, deadline, done);
  }
  MonoTime Monotonic() const override { return inner_.Monotonic(); }
  bool WaitUntilMonotonic(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, MonoTime deadline,
                          const std::function<bool()>& done) const override {
    return inner_.WaitUntilMonotonic(lock, cv, deadline, done);
  }
  // The clock underneath, read and moved without a step.
  FakeClock& inner() const { return inner_; }

 private:
  const Duration step_;
  mutable FakeClock inner_;
};

TEST(ContextTest, AfterDoneRunsOnceTheWallClockReachesTheDeadline) {
  // The clock moves while AfterDone turns the wall-clock deadline into a timer: it still runs
  // when the clock reaches the deadline, not a step later.
  auto moving = std::make_shared<ClockThatMovesWhenRead>(seconds(1));
  auto [ctx, cancel] = WithTimeout(Background(moving), seconds(10));
  std::atomic<int> ran{0};
  StopFunc stop = AfterDone(ctx, [&] { ++ran; });
  moving->inner().Advance(*ctx->Deadline() - moving->inner().Now() - std::chrono::nanoseconds(1));
  AwaitTimersIdle(*moving);
  EXPECT_EQ(ran, 0);
  moving->inner().Advance(std::chrono::nanoseconds(1));
  AwaitTimersIdle(*moving);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(stop());
  cancel();

  // The wall clock set back: the monotonic clock passes the interval first, and the timer waits
  // again for the rest.
  auto clock = std::make_shared<FakeClock>();
  auto [set_back, set_back_cancel] = WithTimeout(Background(clock), seconds(10));
  std::atomic<int> ran_set_back{0};
  StopFunc stop_set_back = AfterDone(set_back, [&] { ++ran_set_back; });
  clock->Set(clock->Now() - seconds(5));
  clock->Advance(seconds(10));
  AwaitTimersIdle(*clock);
  EXPECT_EQ(ran_set_back, 0);
  clock->Advance(seconds(5));
  AwaitTimersIdle(*clock);
  EXPECT_EQ(ran_set_back, 1);
  EXPECT_FALSE(stop_set_back());
  set_back_cancel();
}

// An owner that answers one key and ends when the test says so.
class TestOwner final : public ContextOwner {
 public:
  static inline const int kOwnerKey = 0;
  explicit TestOwner(std::optional<TimePoint> deadline) : deadline_(deadline) {}
  std::optional<TimePoint> Deadline() const override { return deadline_; }
  Error Err() const override {
    std::lock_guard<std::mutex> l(mu_);
    return err_;
  }
  const std::any* Value(const void* key) const override { return key == &kOwnerKey ? &answer_ : nullptr; }
  void End(Error why) {
    std::lock_guard<std::mutex> l(mu_);
    err_ = std::move(why);
  }

 private:
  const std::optional<TimePoint> deadline_;
  const std::any answer_ = std::string("from owner");
  mutable std::mutex mu_;
  Error err_;  // guarded by mu_
};

TEST(ContextTest, OwnerBackedContextTakesDeadlineEndAndValuesFromItsOwner) {
  auto clock = std::make_shared<FakeClock>();
  static const int parent_key = 0;
  auto [parent, parent_cancel] = WithCancel(WithValue(
      WithValue(Background(clock), &parent_key, std::string("from parent")), &TestOwner::kOwnerKey,
      std::string("parent's shadowed answer")));
  auto owner = std::make_shared<TestOwner>(clock->Now() + seconds(30));
  auto [ctx, end] = WithOwner(parent, owner);

  EXPECT_EQ(ctx->Deadline(), clock->Now() + seconds(30));
  EXPECT_EQ(std::any_cast<std::string>(*ctx->Value(&TestOwner::kOwnerKey)), "from owner");
  EXPECT_EQ(std::any_cast<std::string>(*ctx->Value(&parent_key)), "from parent");
  static const int unknown = 0;
  EXPECT_EQ(ctx->Value(&unknown), nullptr);
  ContextPtr valued = WithValue(ctx, &unknown, 1);  // sees the owner's end too
  EXPECT_EQ(std::any_cast<std::string>(*valued->Value(&TestOwner::kOwnerKey)), "from owner");
  EXPECT_EQ(valued->Deadline(), ctx->Deadline());

  // Neither the parent's end nor the owner's deadline ends it: only the owner does.
  parent_cancel();
  clock->Advance(seconds(40));
  EXPECT_FALSE(ctx->Err());
  EXPECT_FALSE(ctx->Wait(seconds(0)));

  auto [child, child_cancel] = WithTimeout(ctx, seconds(3600));
  EXPECT_EQ(child->Deadline(), ctx->Deadline());  // shown, but it ends nothing
  EXPECT_FALSE(child->Err());
  std::atomic<int> after_done{0};
  StopFunc stop = AfterDone(ctx, [&] { ++after_done; });
  Error waited;
  std::thread waiter([&, child = child] { waited = child->WaitDone(); });
  const Sentinel kCallFinished{"call finished"};
  owner->End(kCallFinished);
  end();
  waiter.join();
  EXPECT_TRUE(Is(ctx->Err(), kCallFinished));
  EXPECT_TRUE(Is(valued->Err(), kCallFinished));
  EXPECT_TRUE(Is(waited, kCallFinished));
  EXPECT_TRUE(Is(child->Err(), kCallFinished));
  EXPECT_EQ(after_done, 1);
  EXPECT_FALSE(stop());
  child_cancel();
}

TEST(ContextTest, OwnerBackedContextWithoutParentUsesTheRealClock) {
  auto owner = std::make_shared<TestOwner>(std::nullopt);
  auto [ctx, end] = WithOwner(nullptr, owner);
  EXPECT_EQ(ctx->clock(), RealClock());
  EXPECT_FALSE(ctx->Deadline());
  static const int unknown = 0;
  EXPECT_EQ(ctx->Value(&unknown), nullptr);
  end();  // an owner that ends without saying why: cancelled
  auto [child, cancel] = WithCancel(ctx);
  EXPECT_TRUE(Is(child->Err(), kErrCanceled));
}

// A node's end signal lives in the node (an owner-backed context's node in the context's own
// block): threads that wait on it, register with it, derive from it and end it hold the context
// between them while its maker lets go, and what outlives the node (a stop function, a cancel
// function, an owner's end) finds nothing and does nothing.
TEST(ContextTest, EndSignalServesItsHoldersAcrossThreadsAndOutlivesNothing) {
  for (const bool owned : {false, true}) {
    SCOPED_TRACE(owned ? "owner-backed" : "cancellable");
    for (int round = 0; round < 100; ++round) {
      auto owner = std::make_shared<TestOwner>(std::nullopt);
      ContextPtr ctx;
      CancelFunc end;
      if (owned) {
        auto made = WithOwner(Background(), owner);
        ctx = made.first;
        end = made.second;
      } else {
        std::tie(ctx, end) = WithCancel(Background());
      }
      std::atomic<int> kept_runs{0}, passing_runs{0};
      CancelFunc kept = AfterCancel(ctx, [&] { ++kept_runs; });
      std::thread registrar([c = ctx, &passing_runs] {
        for (int i = 0; i < 20; ++i) AfterCancel(c, [&passing_runs] { ++passing_runs; })();
      });
      Error waited;
      std::thread waiter([c = ctx, &waited] {
        auto [child, cancel] = WithCancel(c);
        waited = child->WaitDone();
        cancel();
      });
      std::thread ender([end] { end(); });
      ctx.reset();
      ender.join();
      waiter.join();
      registrar.join();
      EXPECT_TRUE(Is(waited, kErrCanceled));
      EXPECT_EQ(kept_runs, 1);
      EXPECT_LE(passing_runs, 20);
      kept();  // the node is gone
      end();
    }
  }
  auto owner = std::make_shared<TestOwner>(std::nullopt);
  OwnerEnd end;
  int ran = 0;
  CancelFunc stop;
  {
    auto [ctx, made] = WithOwner(nullptr, owner);
    end = made;
    stop = AfterCancel(ctx, [&] { ++ran; });
  }
  end();
  stop();
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace base
