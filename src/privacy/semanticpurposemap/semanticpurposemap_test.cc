/*
 * Checks which purpose is chosen and which flags are raised, compared as short texts, and then
 * that the caller's list is left sorted.
 */
#include "privacy/semanticpurposemap/semanticpurposemap.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace privacy::semanticpurposemap {
namespace {

// "{ppv2, ppv1}" or "none", then the raised flags.
std::string MappedPurposesText(const MappedPurposes& mapped) {
  // The semantic purpose comes first: 5 listed with 22 reads "{24, 5} cloud".
  std::string text = mapped.purpose ? "{" + std::to_string(mapped.purpose->ppv2) + ", " +
                                          std::to_string(mapped.purpose->ppv1) + "}"
                                    : "none";
  if (mapped.cloud_infrastructure) text += " cloud";
  if (mapped.limited_manual_access) text += " lma";
  return text;
}

TEST(MapToSemanticPurpose, KeepsTheLowestPurposeWithASemanticPurpose) {
  const struct {
    std::vector<int> purposes;
    const char* want;
  } cases[] = {
      {{3, 1}, "{1, 1}"},
      {{4, 18}, "{21, 18}"},  // 4 gives the zero candidate, 18 replaces it
      {{18, 4, 3}, "{7, 3}"},
      {{14}, "none lma"},
      {{22, 5}, "{24, 5} cloud"},
      {{40}, "none"},
      {{-1}, "none"},
      {{0, 21}, "{0, 0}"},  // no purpose maps to a semantic purpose: the lowest candidate
      {{33, 26, 14, 22}, "{25, 26} cloud lma"},
      {{}, "none"},
  };
  // Each case is copied because the function sorts through a span of mutable ints and the table is
  // const.
  for (auto c : cases) {
    EXPECT_EQ(MappedPurposesText(MapToSemanticPurpose(c.purposes)), c.want) << ::testing::PrintToString(c.purposes);
  }
}

TEST(MapToSemanticPurpose, SortsTheListInPlace) {
  // Holds a repeat, a flag purpose and an unknown number, to show that sorting removes none of
  // them.
  std::vector<int> purposes{22, 5, 40, 0, 5};
  MapToSemanticPurpose(purposes);
  EXPECT_EQ(purposes, (std::vector<int>{0, 5, 5, 22, 40}));
}

}  // namespace
}  // namespace privacy::semanticpurposemap
