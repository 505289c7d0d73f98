#include "host/ventroxgroups/ventroxgroups.h"

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>

namespace host::ventroxgroups {
namespace {

// The RPC framework's proxy allow-list default: each group with ":*", joined by ";". Its items
// can only be told apart when no name holds either mark.
TEST(VentroxGroupsTest, NamesFitTheAllowListForm) {
  std::set<std::string_view> names;
  for (const auto& list : {std::span<const std::string_view>(ProxyGroups), std::span<const std::string_view>(StreamingProxyGroups)}) {
    for (const std::string_view name : list) {
      EXPECT_FALSE(name.empty());
      EXPECT_EQ(name.find_first_of(":;*"), std::string_view::npos) << name;
      EXPECT_TRUE(names.insert(name).second) << name;
    }
  }
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(RoleGroups, ProxyGroups);
}

}  // namespace
}  // namespace host::ventroxgroups
