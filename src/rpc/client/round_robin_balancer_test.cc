/*
 * Tests the balancer through its public calls: addresses are marked up or down, then the picks and
 * the order of Get are checked. A stub subsetter with fixed indexes makes the first two tests
 * independent of any real algorithm, while the last runs the default one.
 */
#include "rpc/client/round_robin_balancer.h"

#include <gtest/gtest.h>

#include <mutex>

#include "rpc/call/call.h"
#include "rpc/observability/subsetting/ambrevel/ambrevel.h"

namespace rpc {
namespace {

namespace subset = observability::subsetting::subset;

// Picks the indexes it is given and keeps the parameters it was asked with.
class FixedSubsetter final : public subset::Subsetter {
 public:
  FixedSubsetter(std::vector<std::int64_t> picks, subset::Params* seen) : picks_(std::move(picks)), seen_(seen) {}
  std::vector<std::int64_t> Subset(const subset::Params& params) const override {
    *seen_ = params;
    return picks_;
  }

 private:
  std::vector<std::int64_t> picks_;
  // Not owned: each test declares its Params before the balancer, so they outlive the subsetter
  // that writes to them.
  subset::Params* seen_;
};

TEST(SubsetRoundRobinTest, TakesTurnsOverTheUpBackendsOfTheSubset) {
  subset::Params seen;
  subsetRoundRobin b(std::make_unique<FixedSubsetter>(std::vector<std::int64_t>{0, 2, 3, 7}, &seen), 3, 5);
  Call call;
  EXPECT_FALSE(b.Get(call));
  for (const char* addr : {"d:1", "a:1", "c:1"}) b.Up(addr);
  // Never marked up, yet naming it here is enough to count it: the total becomes 4 and c and d
  // move to indexes 2 and 3.
  b.Down("b:1");
  // Sorted: a b c d; b is down; index 7 lies outside and is dropped.
  EXPECT_EQ(seen.TotalSize, 4);
  EXPECT_EQ(seen.SubsetSize, 3);
  EXPECT_EQ(seen.FrontendIndex, 5);
  EXPECT_EQ(seen.Down, std::vector<std::int64_t>{1});
  EXPECT_EQ(b.picks(), (std::vector<std::string>{"a:1", "c:1", "d:1"}));
  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i) got.push_back(*b.Get(call));
  EXPECT_EQ(got, (std::vector<std::string>{"a:1", "c:1", "d:1", "a:1"}));
}

TEST(SubsetRoundRobinTest, FallsBackToEveryUpBackendWhenTheSubsetHasNone) {
  subset::Params seen;
  subsetRoundRobin b(std::make_unique<FixedSubsetter>(std::vector<std::int64_t>{0}, &seen), 1, 0);
  b.Up("a:1");
  b.Up("b:1");
  // Index 0 is a:1, so the subset now has no usable backend and the picks fall back to b:1.
  b.Down("a:1");
  EXPECT_EQ(b.picks(), std::vector<std::string>{"b:1"});
  b.Down("b:1");
  Call call;
  EXPECT_FALSE(b.Get(call));
}

TEST(SubsetRoundRobinTest, DefaultBalancerKeepsASubset) {
  subset::Init();
  observability::subsetting::ambrevel::Init();
  auto b = newDefaultBalancer(20);
  for (int i = 0; i < 50; ++i) b->Up("backend-" + std::to_string(i) + ":80");
  auto* rr = dynamic_cast<subsetRoundRobin*>(b.get());
  ASSERT_NE(rr, nullptr);
  // The fallback would give all 50 backends, so 20 shows that the subset was used.
  EXPECT_EQ(rr->picks().size(), 20u);
}

}  // namespace
}  // namespace rpc
