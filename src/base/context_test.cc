#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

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

}  // namespace
}  // namespace base
