#include "rpc/observability/subsetting/ambrevel/ambrevel.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace rpc::observability::subsetting::ambrevel {
namespace {

using Backends = std::vector<std::int64_t>;

Backends RingSubset(std::int64_t total, std::int64_t size, std::int64_t index, Backends down = {},
                    std::uint64_t frontend_id = 0) {
  BalancedSubsetter s;
  s.FrontendID = frontend_id;
  return s.Subset(subset::Params{total, size, index, std::move(down)});
}

TEST(RingSubsetTest, KnownSubsets) {
  struct Case {
    const char* name;
    std::int64_t total, size, index;
    Backends down;
    Backends want;
  };
  // T = 25: slot table 4 5 2 8 6 1 7 9 3 0 | 19 13 15 18 10 16 11 12 17 14 | 26 28 25 29 24 21 20 23
  // 27 22, block order 0, 2, 1; a frontend takes its column's slot in each block, column by
  // column, skipping placeholders (25 and above).
  const Case cases[] = {
      {"frontend 0", 25, 5, 0, {}, {4, 19, 5, 13, 2}},
      {"frontend 1 starts at column 8", 25, 5, 1, {}, {3, 17, 0, 22, 14}},
      {"the whole table of frontend 0", 25, 25, 0, {},
       {4, 19, 5, 13, 2, 15, 8, 18, 6, 24, 10, 1, 21, 16, 7, 20, 11, 9, 23, 12, 3, 17, 0, 22, 14}},
      {"3 down: 23 takes its slot", 25, 5, 1, {3, 24}, {23, 17, 0, 22, 14}},
      {"24 down still takes a pick", 25, 5, 2, {3, 24}, {6, 10, 1, 21}},
      {"T = 7, frontend 0", 7, 3, 0, {}, {4, 5, 2}},
      {"T = 7, frontend 1", 7, 3, 1, {}, {3, 0, 4}},
      {"no backends", 0, 3, 0, {}, {}},
      {"no picks", 25, 0, 0, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(RingSubset(c.total, c.size, c.index, c.down), c.want) << c.name;
}

TEST(RingSubsetTest, FirstPicksFollowTheBitReversedBlockOrder) {
  // Seed 0 starts the walk at block 0; column 0 takes one backend of each block in turn.
  struct Case {
    std::int64_t blocks;
    Backends order;
  };
  for (const Case& c : {Case{1, {0}}, Case{3, {0, 2, 1}}, Case{5, {0, 4, 2, 1, 3}},
                        Case{10, {0, 8, 4, 2, 6, 1, 9, 5, 3, 7}}}) {
    Backends blocks;
    for (std::int64_t b : RingSubset(c.blocks * 10, c.blocks, 0)) blocks.push_back(b / 10);
    EXPECT_EQ(blocks, c.order) << c.blocks << " blocks";
  }
}

TEST(RingSubsetTest, EachGroupOfTenUsesTheNextSeed) {
  for (std::int64_t digit = 0; digit < 10; ++digit) {
    EXPECT_EQ(RingSubset(25, 5, 10 + digit), RingSubset(25, 5, digit, {}, 1)) << digit;
  }
  EXPECT_NE(RingSubset(25, 5, 10), RingSubset(25, 5, 0));
}

TEST(RingSubsetTest, NegativeIndexIsItsUnsigned32BitValue) {
  for (std::int64_t index : {-1LL, -10LL, -13LL}) {
    EXPECT_EQ(RingSubset(25, 5, index, {7}, 3), RingSubset(25, 5, static_cast<std::uint32_t>(index), {7}, 3)) << index;
  }
}

TEST(RingSubsetTest, TenFrontendsOfAGroupShareOutEveryBackendOnce) {
  for (const Backends& down : {Backends{}, Backends{3, 17, 55, 99}}) {
    Backends all;
    for (std::int64_t index = 20; index < 30; ++index) {
      const Backends picked = RingSubset(100, 10, index, down, 777);
      for (std::int64_t d : down) EXPECT_EQ(std::count(picked.begin(), picked.end(), d), 0) << index;
      all.insert(all.end(), picked.begin(), picked.end());
    }
    std::sort(all.begin(), all.end());
    // The slot table stays a permutation of the backends, so each healthy one comes once and
    // each down one costs its frontend a pick.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.size(), 100 - down.size());
  }
}

}  // namespace
}  // namespace rpc::observability::subsetting::ambrevel
