/*
 * Registers two overlapping ranges, an empty configuration and a single id, then checks which one
 * each lookup finds, the ends of the ranges included.
 */
#include "privacy/configurationregistry/configurationregistry.h"

#include <gtest/gtest.h>

#include "privacy/testing/text_message.h"

namespace privacy::configurationregistry {
namespace {

class ConfigurationRegistryTest : public ::testing::Test {
 protected:
  // The registry is shared by the whole process, so what one test registers would otherwise remain
  // for the next.
  void TearDown() override { ResetForTest(); }
};

std::string FoundConfiguration(std::int64_t id) {
  const auto config = GetDarklaunchConfiguration(id);
  return config ? config->ShortDebugString() : "none";
}

TEST_F(ConfigurationRegistryTest, LaterRangesWinAndIdsBeforeRanges) {
  EXPECT_EQ(FoundConfiguration(16), "none");
  for (const char* text : {"ranged_configs { min_evaluation_id: 10 max_evaluation_id: 20 }",
                           "ranged_configs { min_evaluation_id: 15 max_evaluation_id: 30 }", "",
                           "evaluation_id: 17"}) {
    RegisterDarklaunchConfiguration(*testing::MessageFromText<ExportedEvaluationConfig>(text));
  }
  const std::string first = "ranged_configs { min_evaluation_id: 10 max_evaluation_id: 20 }";
  const std::string second = "ranged_configs { min_evaluation_id: 15 max_evaluation_id: 30 }";
  EXPECT_EQ(FoundConfiguration(16), second);
  EXPECT_EQ(FoundConfiguration(12), first);
  EXPECT_EQ(FoundConfiguration(10), first);
  // The first range ends before 20, so only the second holds it; 30 is likewise outside the
  // second.
  EXPECT_EQ(FoundConfiguration(20), second);
  EXPECT_EQ(FoundConfiguration(30), "none");
  EXPECT_EQ(FoundConfiguration(9), "none");
  // Both ranges hold 17 too, but the entry under the exact id comes first.
  EXPECT_EQ(FoundConfiguration(17), "evaluation_id: 17");
}

}  // namespace
}  // namespace privacy::configurationregistry
