#include "privacy/ddtmerge/precedence.h"

#include <vector>

#include <gtest/gtest.h>

namespace privacy::ddtmerge {
namespace {

// The numbers here include ones that no enumeration value names, which only these rules can see.
TEST(DdtPrecedence, ConfidentialityHigherWinsAndUnknownIsUndefined) {
  struct Case { std::int32_t incoming, current, want; };
  const Case cases[] = {{1, 3, 3}, {3, 1, 3}, {2, 2, 2}, {0, 2, 2}, {9, 3, 0}, {3, 9, 0}, {-1, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(MergeConfidentiality(c.incoming, c.current), c.want) << c.incoming << " into " << c.current;
  }
}

TEST(DdtPrecedence, SemanticContext) {
  struct Case { std::int32_t incoming, current, want; };
  const Case cases[] = {
      {0, 9, 9},  // an undefined side gives the other one, even unknown
      {9, 0, 9},
      {2, 3, 3},  // metadata never replaces
      {3, 2, 3},
      {2, 9, 9},
      {1, 3, 1},  // other beats content
      {3, 1, 1},
      {7, 5, 7},  // security configuration beats configuration
      {5, 7, 7},
      {6, 5, 5},
      {4, 4, 4},
      {9, 3, 0},  // unknown on either side
      {3, 9, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MergeSemanticContext(c.incoming, c.current), c.want) << c.incoming << " into " << c.current;
  }
}

TEST(DdtPrecedence, AcceptanceLeaders) {
  struct Case { std::vector<int> statuses; std::int32_t want; };
  const Case cases[] = {
      {{2, 4}, 4}, {{3}, 3}, {{1, 6, 2}, 6}, {{0, 1}, 1}, {{}, 0}, {{9, 12}, 0}, {{9, 5}, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AcceptanceLeader(c.statuses), c.want) << ::testing::PrintToString(c.statuses);
  }
  EXPECT_EQ(MergeAcceptanceLeaders(4, 3), 4);
  EXPECT_EQ(MergeAcceptanceLeaders(1, 6), 6);
  EXPECT_EQ(MergeAcceptanceLeaders(0, 2), 2);
  EXPECT_EQ(MergeAcceptanceLeaders(2, 2), 2);
}

TEST(DdtPrecedence, CategoryRanks) {
  EXPECT_LT(CategoryRank(0), CategoryRank(2));  // undefined < no
  EXPECT_LT(CategoryRank(2), CategoryRank(1));  // no < yes
  EXPECT_EQ(CategoryRank(7), CategoryRank(0));  // unknown counts as undefined
  EXPECT_EQ(CategoryRank(-3), CategoryRank(0));
}

}  // namespace
}  // namespace privacy::ddtmerge
