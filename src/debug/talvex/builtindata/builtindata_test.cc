#include "debug/talvex/builtindata/builtindata.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace debug::talvex::builtindata {
namespace {

bool TalvexAllows(const TagMetadata& m, AllowVia via) {
  return std::find(m.allow_propagation_via().begin(), m.allow_propagation_via().end(), via) !=
         m.allow_propagation_via().end();
}

TEST(TalvexBuiltinDataTest, ListedKeysAndPropagation) {
  const std::vector<std::pair<KeyId, std::string>> rows = {
      {0, "unknown_key_id"}, {1, "ostreluser"}, {2, "ostreljob"}, {3, "ostrelcell"},
      {4, "ostreltask"}, {5, "originator"}, {6, "caller"}, {7, "method"}, {8, "cid"},
      {9, "cidc"}, {10, "nic"}, {11, "rpc"}, {12, "IncomingMethod"}, {13, "OpStatus"},
      {14, "PeerUser"}, {15, "PeerJob"}};
  for (const auto& [id, key] : rows) {
    EXPECT_EQ(KeyOf(id), key) << id;
    EXPECT_EQ(IdOf(key), id) << key;
  }
  EXPECT_EQ(IdOf("no_such_key"), std::nullopt);
  const auto& m = Builtin().metadata_by_id;
  for (KeyId id : {5, 11}) {
    EXPECT_TRUE(TalvexAllows(m.at(id), RPC) && TalvexAllows(m.at(id), QUEUE)) << id;
  }
  for (KeyId id : {8, 9}) {
    EXPECT_TRUE(TalvexAllows(m.at(id), RPC) && !TalvexAllows(m.at(id), QUEUE)) << id;
  }
}

TEST(TalvexBuiltinDataTest, UnreadableMetadataEndsTheProcess) {
  std::string error;
  EXPECT_EQ(BuildTables("\xff\xff\xff", &error), std::nullopt);
  EXPECT_FALSE(error.empty());
  EXPECT_EXIT(FailUnreadable(error), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace debug::talvex::builtindata
