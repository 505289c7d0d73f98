#include "rpc/call/call_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace rpc {
namespace {

TEST(CallQueue, KeepsOrderWhileItReusesItsStorage) {
  CallQueue<int> queue;
  int next_in = 0;
  int next_out = 0;
  // Interleave pushes and pops so that the queue both compacts (a full list with taken items at
  // its front) and starts over (fully drained).
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < round % 7 + 1; ++i) queue.Push(next_in++);
    for (int i = 0; i < round % 5 + 1 && next_out < next_in; ++i) EXPECT_EQ(queue.Pop(), next_out++);
  }
  while (next_out < next_in) EXPECT_EQ(queue.Pop(), next_out++);
}

TEST(CallQueue, PopWaitsForTheNextPush) {
  CallQueue<std::string> queue;
  queue.Push("first");
  EXPECT_EQ(queue.Pop(), "first");
  std::string got;
  std::thread consumer([&] { got = queue.Pop(); });
  queue.Push("second");
  consumer.join();
  EXPECT_EQ(got, "second");
}

TEST(CallQueue, ItemsOfManyProducersEachArriveOnceInTheirOrder) {
  constexpr int kProducers = 4;
  constexpr int kItems = 1000;
  CallQueue<std::pair<int, int>> queue;  // (producer, sequence)
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue, p] {
      for (int i = 0; i < kItems; ++i) queue.Push({p, i});
    });
  }
  std::vector<int> next(kProducers, 0);
  for (int n = 0; n < kProducers * kItems; ++n) {
    auto [p, i] = queue.Pop();
    EXPECT_EQ(i, next[p]++);
  }
  for (auto& producer : producers) producer.join();
}

// A queue whose arrival handler takes probes (-1) and hands every other item to `handle`, and a
// way to know that the consumer waits in Pop with nothing pending: the handler has seen a probe.
// The consumer skips the probes that arrive while it does not wait.
class ProbedQueue {
 public:
  explicit ProbedQueue(std::function<bool(int&)> handle) {
    queue.SetArrivalHandler([this, handle = std::move(handle)](int& item) {
      if (item != kProbe) return handle(item);
      ++probes_;
      return true;
    });
  }
  // Returns once a probe reached the handler; false after a minute of probing.
  bool AwaitConsumerWaiting() {
    const int seen = probes_;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (probes_ == seen && std::chrono::steady_clock::now() < giveUp) {
      queue.Push(kProbe);
      std::this_thread::yield();
    }
    return probes_ != seen;
  }
  // Pop, past the probes.
  int Next() {
    int item;
    while ((item = queue.Pop()) == kProbe) {
    }
    return item;
  }

  CallQueue<int> queue;

 private:
  static constexpr int kProbe = -1;
  std::atomic<int> probes_{0};
};

TEST(CallQueue, ArrivalsWhileTheConsumerWaitsAreHandledOnThePushingThread) {
  std::vector<std::pair<int, std::thread::id>> handled;  // written by this thread's pushes only
  ProbedQueue q([&](int& item) {
    handled.emplace_back(item, std::this_thread::get_id());
    if (item % 2 == 0) return true;
    item *= 10;  // declined, and queued as the handler left it
    return false;
  });
  q.queue.Push(1);  // nobody waits: queued
  std::vector<int> popped;
  std::thread consumer([&] {
    for (int i = 0; i < 3; ++i) popped.push_back(q.Next());
  });
  ASSERT_TRUE(q.AwaitConsumerWaiting());
  q.queue.Push(2);  // taken: the consumer sleeps on
  q.queue.Push(3);
  ASSERT_TRUE(q.AwaitConsumerWaiting());
  q.queue.Push(4);
  q.queue.Push(5);
  consumer.join();
  EXPECT_EQ(popped, (std::vector<int>{1, 30, 50}));
  std::vector<int> items;
  for (const auto& [item, thread] : handled) {
    items.push_back(item);
    EXPECT_EQ(thread, std::this_thread::get_id()) << item;
  }
  EXPECT_EQ(items, (std::vector<int>{2, 3, 4, 5}));
}

TEST(CallQueue, ItemsPushedWhileAHandlerRunsWaitBehindItsItem) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;  // guarded by mu
  ProbedQueue q([&](int& item) {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    item *= 10;
    return false;
  });
  std::atomic<int> first{0};
  std::thread consumer([&] { first = q.Next(); });
  ASSERT_TRUE(q.AwaitConsumerWaiting());
  std::thread pusher([&] { q.queue.Push(1); });
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::minutes(1), [&] { return entered; }));
  }
  // Queued while the handler holds 1: the consumer, held back meanwhile, takes it after 1.
  q.queue.Push(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(first, 0);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  pusher.join();
  consumer.join();
  EXPECT_EQ(first, 10);
  EXPECT_EQ(q.Next(), 2);
}

TEST(CallQueue, ClearDropsPendingAndLaterItems) {
  CallQueue<std::shared_ptr<int>> queue;
  auto pending = std::make_shared<int>(1);
  auto later = std::make_shared<int>(2);
  std::weak_ptr<int> pending_ref = pending;
  std::weak_ptr<int> later_ref = later;
  queue.Push(std::move(pending));
  queue.Clear();
  EXPECT_TRUE(pending_ref.expired());
  queue.Push(std::move(later));
  EXPECT_TRUE(later_ref.expired());
}

}  // namespace
}  // namespace rpc
