#include "rpc/observability/subsetting/subset/deterministic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "rpc/observability/subsetting/subset/internal/steps.h"

namespace rpc::observability::subsetting::subset {
namespace {

using Backends = std::vector<std::int64_t>;

Backends DeterministicSubset(std::int64_t total, std::int64_t size, std::int64_t index, Backends down = {},
                             std::optional<double> fraction = std::nullopt, std::int64_t frontend_id = 0) {
  BalancedSubsetter s;
  s.MinSubsetSizeFraction = fraction;
  s.FrontendID = frontend_id;
  return s.Subset(Params{total, size, index, std::move(down)});
}

Backends SortedBackends(Backends b) {
  std::sort(b.begin(), b.end());
  return b;
}

TEST(DeterministicSubsetTest, SixBackendsInSubsetsOfTwo) {
  struct Case {
    const char* name;
    std::int64_t index;
    Backends down;
    Backends want;
  };
  // The shuffled list is 5, 2, 4, 1, 0, 3; round 1 shuffles alike (Reset turns seed 0 into 1).
  const Case cases[] = {
      {"index 0", 0, {}, {5, 2}},
      {"index 1", 1, {}, {4, 1}},
      {"index 2", 2, {}, {0, 3}},
      {"index 3, round 1", 3, {}, {5, 2}},
      {"index 4, round 1", 4, {}, {4, 1}},
      {"index 5, round 1", 5, {}, {0, 3}},
      {"subset emptied: rebalanced", 0, {5, 2}, {3}},
      {"one down: the minimum is one", 0, {5}, {2}},
      {"down entries outside the backends are ignored", 1, {-1, 6, 100}, {4, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(DeterministicSubset(6, 2, c.index, c.down), c.want) << c.name;
}

TEST(DeterministicSubsetTest, TheFractionSetsHowManyASubsetBorrows) {
  const Backends own = DeterministicSubset(10, 5, 0);
  const Backends next = DeterministicSubset(10, 5, 1);
  ASSERT_EQ(own.size(), 5u);
  // One down: lengths 4 and 5 differ by one, so nothing is rebalanced.
  const Backends down = {own[0]};
  const Backends healthy = {own[1], own[2], own[3], own[4]};
  // The default minimum (trunc(0.1 x 5) raised to 1) is met by the subset's own survivors.
  EXPECT_EQ(DeterministicSubset(10, 5, 0, down), healthy);
  // Fraction 1 fills up to five from the following subset, in its order.
  Backends filled = healthy;
  filled.push_back(next[0]);
  EXPECT_EQ(DeterministicSubset(10, 5, 0, down, 1.0), filled);
  EXPECT_EQ(DeterministicSubset(10, 5, 0, down, 7.0), filled);   // above 1 counts as 1
  EXPECT_EQ(DeterministicSubset(10, 5, 0, down, -3.0), healthy);  // below 0 counts as 0
}

TEST(DeterministicSubsetTest, OnlyHealthyBackendIsFoundWhereverItSits) {
  // T = 5, S = 2: two subsets cover four backends; the fifth serves only as the last fallback.
  for (std::int64_t index = 0; index < 4; ++index) {
    for (std::int64_t healthy = 0; healthy < 5; ++healthy) {
      Backends down;
      for (std::int64_t b = 0; b < 5; ++b) {
        if (b != healthy) down.push_back(b);
      }
      EXPECT_EQ(DeterministicSubset(5, 2, index, down), Backends{healthy}) << index << " " << healthy;
    }
    EXPECT_EQ(DeterministicSubset(5, 2, index, {0, 1, 2, 3, 4}), Backends{}) << index;
  }
}

TEST(DeterministicSubsetTest, SizesOutsideTheUsualRange) {
  EXPECT_EQ(DeterministicSubset(0, 3, 0), Backends{});
  EXPECT_EQ(DeterministicSubset(4, 0, 0), Backends{});
  EXPECT_EQ(DeterministicSubset(-4, -3, 0), Backends{});
  // A subset larger than the backends is all of them, but the down ones.
  for (std::int64_t index : {0, 1, 7}) {
    EXPECT_EQ(SortedBackends(DeterministicSubset(4, 9, index, {1})), (Backends{0, 2, 3})) << index;
  }
}

TEST(DeterministicSubsetTest, NegativeIndexIsItsUnsigned32BitValue) {
  for (std::int64_t index : {-1LL, -2LL, -7LL, -4294967295LL}) {
    const std::int64_t as_unsigned = static_cast<std::uint32_t>(index);
    EXPECT_EQ(DeterministicSubset(10, 3, index, {}, std::nullopt, 99),
              DeterministicSubset(10, 3, as_unsigned, {}, std::nullopt, 99))
        << index;
  }
}

TEST(DeterministicSubsetTest, RoundsSpreadTheBackendsEvenly) {
  // Each round of three frontends leaves one of ten backends out; ten rounds leave each out once.
  std::map<std::int64_t, int> clients;
  for (std::int64_t index = 0; index < 30; ++index) {
    for (std::int64_t b : DeterministicSubset(10, 3, index, {}, std::nullopt, 12345)) ++clients[b];
  }
  ASSERT_EQ(clients.size(), 10u);
  for (const auto& [backend, n] : clients) EXPECT_EQ(n, 9) << backend;
}

TEST(DeterministicStepsTest, Stripes) {
  EXPECT_EQ(internal::Stripe(10, 9), (Backends{9, 0, 1, 2, 3, 4, 5, 6, 7, 8}));  // T = 10, S = 3
  EXPECT_EQ(internal::Stripe(8, 6), (Backends{7, 3, 4, 0, 5, 1, 6, 2}));         // T = 8, S = 3
  EXPECT_EQ(internal::Stripe(6, 6), (Backends{5, 4, 3, 2, 1, 0}));               // S divides T
}

TEST(DeterministicStepsTest, RebalanceMovesFromLongToShortSubsets) {
  struct Case {
    const char* name;
    std::vector<Backends> subsets;
    std::vector<Backends> want;
  };
  const Case cases[] = {
      {"one empty subset", {{}, {4, 1}, {0, 3}}, {{3}, {4, 1}, {0}}},
      {"short ones take spare entries last first, the leftover goes to the first exact one",
       {{1, 2, 3, 4, 5}, {}, {}},
       {{1, 2}, {3, 5}, {4}}},
      {"a leftover entry goes to the first exact subset", {{1, 2, 3, 4}, {5}, {6}, {}}, {{1, 2}, {5, 4}, {6}, {3}}},
  };
  for (const Case& c : cases) {
    std::vector<Backends> subsets = c.subsets;
    std::int64_t total = 0;
    for (const Backends& s : subsets) total += static_cast<std::int64_t>(s.size());
    internal::Rebalance(total, subsets);
    EXPECT_EQ(subsets, c.want) << c.name;
  }
}

}  // namespace
}  // namespace rpc::observability::subsetting::subset
