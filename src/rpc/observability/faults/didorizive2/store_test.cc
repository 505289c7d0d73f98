// Insertion into the rule store: the subsystem switch, placement, statefulness and rule IDs.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/flag/cell.h"
#include "base/status/errors.h"
#include "rpc/observability/faults/didorizive2/store.h"
#include "rpc/observability/faults/didorizive2/switch.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc::observability::faults::didorizive2 {
namespace {

// The message of the status an error carries (its text prefixes space and code).
std::string StoreStatusMessage(const base::Error& err) {
  const auto [st, ok] = base::status::FromError(err);
  return ok ? st.message() : err.message();
}

Rule StoreTestRule(RuleType type, bool stateful, std::string description = "") {
  Rule r;
  r.Type = type;
  r.Stateful = stateful;
  r.Description = std::move(description);
  return r;
}

std::vector<std::string> Descriptions(const Store& store, int side) {
  std::vector<std::string> out;
  for (const auto& r : store.deriveRulesList(side)) out.push_back(r->Description);
  return out;
}

base::status::Code CanonicalOf(const base::Error& err) {
  const auto [st, ok] = base::status::FromError(err);
  return ok ? st.CanonicalCode() : -1;
}

TEST(DidorizeStoreTest, SwitchedOffStoreRefusesEveryInsertion) {
  Store store([] { return false; });
  auto id = store.InsertRule(StoreTestRule(kClientSide, false));
  ASSERT_FALSE(id);
  EXPECT_EQ(StoreStatusMessage(id.error()), "DIDOrizive2 subsystem is disabled");
  EXPECT_EQ(CanonicalOf(id.error()), 7);
  // Even an empty batch is refused, because the switch is read before the rules are looked at.
  EXPECT_FALSE(store.addRules({}, kBack));
}

TEST(DidorizeStoreTest, PlacesRulesBySideAndPosition) {
  rpcstatus::Init();
  Store store([] { return true; });
  ASSERT_TRUE(store.addRules({StoreTestRule(kClientSide, false, "c1"), StoreTestRule(kServerSide, false, "s1")}, kFront));
  // A batch keeps its own order when it goes to the front: c2 and c3 land ahead of c1 as c2, c3,
  // c1, not reversed as two single insertions would leave them.
  ASSERT_TRUE(store.addRules({StoreTestRule(kClientSide, false, "c2"), StoreTestRule(kClientSide, false, "c3")}, kFront));
  ASSERT_TRUE(store.addRules({StoreTestRule(kServerSide, false, "s2")}, kBack));
  EXPECT_EQ(Descriptions(store, kClientSide), (std::vector<std::string>{"c2", "c3", "c1"}));
  EXPECT_EQ(Descriptions(store, kServerSide), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_TRUE(store.deriveRulesList(2).empty());

  auto bad = store.addRules({StoreTestRule(kClientSide, false)}, 2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(StoreStatusMessage(bad.error()), "addWhere: invalid location: 2");
  EXPECT_EQ(CanonicalOf(bad.error()), 3);
}

TEST(DidorizeStoreTest, StatefulAndStatelessRulesDoNotMix) {
  rpcstatus::Init();
  const std::string mixed = "addRules: Stateful and Stateless DIDOrizive rules cannot be mixed";
  Store store([] { return true; });
  auto both = store.addRules({StoreTestRule(kClientSide, true), StoreTestRule(kClientSide, false)}, kFront);
  ASSERT_FALSE(both);
  EXPECT_EQ(StoreStatusMessage(both.error()), mixed);
  EXPECT_EQ(CanonicalOf(both.error()), 3);

  ASSERT_TRUE(store.InsertRule(StoreTestRule(kClientSide, true)));
  // The client list is stateful, so a stateless rule is refused on either side.
  auto server = store.InsertRule(StoreTestRule(kServerSide, false));
  ASSERT_FALSE(server);
  EXPECT_EQ(StoreStatusMessage(server.error()), mixed);
  EXPECT_TRUE(store.InsertRule(StoreTestRule(kServerSide, true)));
  EXPECT_TRUE(store.addRules({}, kFront)) << "an empty batch mixes with nothing";
}

// IDs are taken rule by rule as each passes validation, while the lists change only once the whole
// batch has passed. In the second store the two valid rules take 1 and 2, the third fails before
// taking one, and so the next insertion gets 3.
TEST(DidorizeStoreTest, FailingBatchUsesIdsButAddsNothing) {
  rpcstatus::Init();
  Store store([] { return true; });
  auto first = store.InsertRule(StoreTestRule(kClientSide, false));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1);

  // A second store counts from 1 again, as the counter belongs to the store.
  Store fresh([] { return true; });
  Rule invalid = StoreTestRule(kClientSide, false);
  invalid.MaxMatches = -1;
  auto batch = fresh.addRules({StoreTestRule(kClientSide, false), StoreTestRule(kServerSide, false), invalid}, kFront);
  ASSERT_FALSE(batch);
  EXPECT_EQ(StoreStatusMessage(batch.error()), "rule.MaxMatches: must not be negative, got -1");
  EXPECT_TRUE(fresh.deriveRulesList(kClientSide).empty());
  EXPECT_TRUE(fresh.deriveRulesList(kServerSide).empty());
  auto next = fresh.InsertRule(StoreTestRule(kClientSide, false));
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 3);

  // IDs follow the order of the input, not of the sides: the server rule comes first and gets 4.
  auto ids = fresh.addRules({StoreTestRule(kServerSide, false), StoreTestRule(kClientSide, false)}, kBack);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::int64_t>{4, 5}));
  EXPECT_EQ(fresh.deriveRulesList(kServerSide).front()->ID, 4);
  EXPECT_TRUE(fresh.deriveRulesList(kServerSide).front()->Enabled);
}

// Four threads insert 25 rules each, alternating sides, so each thread puts 13 on the client list
// and 12 on the server list. All are stateless, so none is refused for mixing and no ID is lost;
// the 100 IDs must therefore be exactly 1 to 100. A duplicate ID, or a list replaced without
// another thread's rule, would break that.
TEST(DidorizeStoreTest, ConcurrentInsertionsGetDistinctIds) {
  rpcstatus::Init();
  Store store([] { return true; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store] {
      // ASSERT_TRUE leaves only this lambda, so a failure ends the insertions of its own thread
      // while the others go on.
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(store.InsertRule(StoreTestRule(i % 2, false)));
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::int64_t> ids;
  for (int side : {kClientSide, kServerSide}) {
    for (const auto& r : store.deriveRulesList(side)) ids.push_back(r->ID);
  }
  // The two lists are gathered one after the other, and insertion at the front puts later rules
  // first, so the IDs have to be sorted before they are compared.
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(ids.size(), 100u);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<std::int64_t>(i) + 1);
}

TEST(DidorizeStoreTest, SwitchFollowsItsOptionUntilFixedOff) {
  base::flag::Cell<bool> on(true), off(false);
  // A Switch keeps the address of its cell, so the cells are declared first and outlive both
  // switches.
  Switch follows, fixed;
  follows.Follow(&on);
  fixed.Follow(&off);
  // The option's value at this moment decides: the first cell is true, so nothing is fixed, while
  // the second is false and its switch is closed for good.
  follows.FixOffIfOptionOff();
  fixed.FixOffIfOptionOff();
  EXPECT_TRUE(follows.On());
  on.Store(false);
  EXPECT_FALSE(follows.On()) << "a switch left on keeps following its option";
  on.Store(true);
  off.Store(true);
  EXPECT_FALSE(fixed.On()) << "a switch fixed off stays off";
  EXPECT_TRUE(follows.On());
}

}  // namespace
}  // namespace rpc::observability::faults::didorizive2
