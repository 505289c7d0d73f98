#include "rpc/call/call_queue.h"

#include <memory>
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
