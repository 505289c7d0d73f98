/*
 * Checks that the map's count, lookups and ownership agree after replacement, removal, emptying
 * and parallel use. Ownership is observed through use_count, and shard sharing is provoked by
 * choosing ids that are equal modulo 101.
 */
#include "rpc/core/active_map.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rpc/call/call.h"

namespace rpc {
namespace {

TEST(ActiveMap, AddTwiceKeepsOneEntryForTheSecondCall) {
  ActiveMap map;
  auto first = std::make_shared<Call>();
  auto second = std::make_shared<Call>();
  map.Add(7, first);
  map.Add(7, second);
  EXPECT_EQ(map.Count(), 1);
  EXPECT_EQ(map.Lookup(7), second);
  // Id 7 now belongs to the second call, so a removal on behalf of the first must leave the entry
  // in place.
  EXPECT_FALSE(map.Remove(7, first.get()));
  EXPECT_EQ(map.Count(), 1);
  EXPECT_TRUE(map.Remove(7, second.get()));
  EXPECT_EQ(map.Count(), 0);
  EXPECT_EQ(map.Lookup(7), nullptr);
  EXPECT_FALSE(map.Remove(7, second.get()));
  // A count of 1 is the test's own pointer: the second Add already released the replaced call.
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_EQ(second.use_count(), 1) << "the map let go of a removed call";
  // The entry's node serves the next call, under another id of the shard.
  map.Add(7 + ActiveMap::kShards, first);
  EXPECT_EQ(map.Count(), 1);
  EXPECT_EQ(map.Lookup(7 + ActiveMap::kShards), first);
  // 108 % 101 is 7, so both ids live in one shard and only the stored key tells them apart.
  EXPECT_EQ(map.Lookup(7), nullptr);
}

TEST(ActiveMap, MoveOutTakesEveryShardsCalls) {
  ActiveMap map;
  EXPECT_TRUE(map.MoveOut().empty());
  EXPECT_EQ(map.Count(), 0);

  // 0 and 101 share shard 0; the largest id lands in a shard of its own.
  const std::vector<std::uint64_t> ids = {0, 101, 5, UINT64_MAX};
  std::vector<std::shared_ptr<Call>> calls;
  for (std::uint64_t id : ids) {
    calls.push_back(std::make_shared<Call>());
    // UINT64_MAX % 101 is 78, so the four ids cover shards 0, 5 and 78.
    map.Add(id, calls.back());
  }
  EXPECT_EQ(map.Count(), 4);
  std::vector<std::shared_ptr<Call>> out = map.MoveOut();
  EXPECT_EQ(map.Count(), 0);
  ASSERT_EQ(out.size(), calls.size());
  // Searched for rather than compared by position, because the order within shard 0 is not
  // defined.
  for (const auto& call : calls) EXPECT_NE(std::find(out.begin(), out.end(), call), out.end());
  for (std::uint64_t id : ids) EXPECT_EQ(map.Lookup(id), nullptr);
}

TEST(ActiveMap, CountStaysExactUnderConcurrentUse) {
  ActiveMap map;
  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&map, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        // Each thread gets its own range of 500 ids, so no Add replaces another thread's call. The
        // shards are still contended: ids 0 and 505 both fall into shard 0.
        const std::uint64_t id = static_cast<std::uint64_t>(t * kCallsPerThread + i);
        auto call = std::make_shared<Call>();
        map.Add(id, call);
        EXPECT_EQ(map.Lookup(id), call);
        // Every other call leaves again.
        if (i % 2 == 0) {
          EXPECT_TRUE(map.Remove(id, call.get()));
        }
      }
    });
  }
  // Joining first makes the relaxed count final for the checks below.
  for (auto& thread : threads) thread.join();
  // Each thread removes its 250 even ids, which leaves 4 * 250 = 1000 entries.
  EXPECT_EQ(map.Count(), kThreads * kCallsPerThread / 2);
  EXPECT_EQ(map.MoveOut().size(), static_cast<std::size_t>(kThreads * kCallsPerThread / 2));
}

}  // namespace
}  // namespace rpc
