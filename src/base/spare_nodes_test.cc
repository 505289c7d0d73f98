#include "base/spare_nodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

namespace base {
namespace {

// Entries that come and go reuse the nodes let go: the same addresses come back, their old
// values are gone, and only kMax nodes are kept.
TEST(SpareNodes, EntriesReuseTheNodesLetGoUpToTheLimitAndDropTheOldValues) {
  using Map = std::unordered_map<std::uint64_t, std::shared_ptr<int>>;
  Map map;
  SpareNodes<Map, 2> spare;
  auto value = std::make_shared<int>(7);
  for (std::uint64_t k = 1; k <= 3; ++k) EXPECT_TRUE(spare.Assign(map, k, value).second);
  const Map::value_type* first = &*map.find(1);
  spare.Erase(map, map.find(1));
  spare.Erase(map, map.find(2));
  spare.Erase(map, map.find(3));  // beyond the limit: freed
  EXPECT_EQ(spare.size(), 2u);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(value.use_count(), 1) << "a kept node must not keep its value alive";

  auto [it, added] = spare.Assign(map, 10, value);
  EXPECT_TRUE(added);
  EXPECT_EQ(it->first, 10u);
  EXPECT_EQ(*it->second, 7);
  EXPECT_TRUE(spare.Assign(map, 11, value).second);
  EXPECT_EQ(&*map.find(11), first) << "the node let go first comes back last";
  EXPECT_EQ(spare.size(), 0u);
  EXPECT_EQ(map.size(), 2u);
}

// An existing key is given the new value in place, with or without spare nodes, in ordered
// maps as in hashed ones.
TEST(SpareNodes, AnExistingKeyIsGivenTheValueInPlace) {
  using Map = std::map<int, int>;
  Map map;
  SpareNodes<Map> spare;
  spare.Assign(map, 1, 10);
  spare.Assign(map, 2, 20);
  EXPECT_FALSE(spare.Assign(map, 1, 11).second);  // no spare node yet
  spare.Erase(map, map.find(2));
  auto [it, added] = spare.Assign(map, 1, 12);  // a spare node is kept, but not needed
  EXPECT_FALSE(added);
  EXPECT_EQ(spare.size(), 1u);
  EXPECT_EQ(map, (Map{{1, 12}}));
  spare.Assign(map, 0, 5);
  EXPECT_EQ(map, (Map{{0, 5}, {1, 12}})) << "a reused node is sorted by its new key";
}

}  // namespace
}  // namespace base
