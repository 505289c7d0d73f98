/*
 * Checks the merge on evaluations written as protobuf text: a table of source, target and expected
 * result, then the log lines for positions outside an id list, then the switched-off option. Each
 * test calls Init() first, so the option is declared whichever test runs first or alone. Log
 * capture begins before the merge under test, so that the lines counted include those of that
 * call.
 */
#include "privacy/darklaunchevaluationmerge/darklaunchevaluationmerge.h"

#include <gtest/gtest.h>

#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "privacy/testing/text_message.h"

namespace privacy::darklaunchevaluationmerge {
namespace {

using privacy::testing::CanonicalText;

// Falls back to an empty evaluation when the helper yields no message, so callers get a plain
// value to pass on.
DarkLaunchEvaluation EvaluationFromText(const char* text) {
  return privacy::testing::MessageFromText<DarkLaunchEvaluation>(text).value_or(DarkLaunchEvaluation());
}

TEST(DarkLaunchEvaluationMerge, VerdictsAndIds) {
  Init();
  struct Case {
    const char* name;
    const char* source;
    const char* target;
    const char* want;
  };
  // Scalar fields in the text carry presence, so `false` and `0` below are values and differ from
  // an absent field. In the second case id 5 is applied by the source alone; the union [1, 5]
  // moves it from position 0 to 1. Remove markers expect an empty result, clear markers expect
  // themselves.
  const Case cases[] = {
      {"ids [4, 2]/[0] into [2, 3]/[1] give [2, 3, 4]/[1, 2]",
       "evaluation_ids: [4, 2] applied_evaluation_idxs: [0]", "evaluation_ids: [2, 3] applied_evaluation_idxs: [1]",
       "evaluation_ids: [2, 3, 4] applied_evaluation_idxs: [1, 2]"},
      {"an id applied on one side only is applied", "evaluation_ids: [5] applied_evaluation_idxs: [0]",
       "evaluation_ids: [5, 1]", "evaluation_ids: [1, 5] applied_evaluation_idxs: [1]"},
      {"invalid positions are skipped", "evaluation_ids: [8, 9] applied_evaluation_idxs: [0, 5, -1]", "",
       "evaluation_ids: [8, 9] applied_evaluation_idxs: [0]"},
      {"a cross-use value false records true", "dma52_cross_use_offered_together: false", "",
       "dma52_cross_use_offered_together: true"},
      {"a cross-use clear marker replaces a value", "clear_dma52_cross_use_offered_together {}",
       "dma52_cross_use_offered_together: true", "clear_dma52_cross_use_offered_together {}"},
      {"a cross-use remove marker clears", "remove_dma52_cross_use_offered_together {}",
       "clear_dma52_cross_use_offered_together {}", ""},
      {"a remove marker clears the target's limited manual access", "remove_limited_manual_access {}",
       "limited_manual_access: true", ""},
      {"values are copied", "limited_manual_access: false cloud_processing_infrastructure: true "
       "semantic_purpose: SEMANTIC_PURPOSE_USER_SUPPORT origin_associated_product_id: 0",
       "clear_limited_manual_access {} remove_cloud_processing_infrastructure {} clear_semantic_purpose {}",
       "semantic_purpose: SEMANTIC_PURPOSE_USER_SUPPORT origin_associated_product_id: 0 "
       "limited_manual_access: false cloud_processing_infrastructure: true"},
      {"clear markers replace values", "clear_semantic_purpose {} clear_processing_purpose {} "
       "clear_limited_manual_access {} clear_cloud_processing_infrastructure {}",
       "semantic_purpose: SEMANTIC_PURPOSE_USER_SUPPORT processing_purpose { processing_purpose: USER_SUPPORT } "
       "limited_manual_access: true cloud_processing_infrastructure: false",
       "clear_semantic_purpose {} clear_processing_purpose {} clear_limited_manual_access {} "
       "clear_cloud_processing_infrastructure {}"},
      {"remove markers clear every verdict", "remove_semantic_purpose {} remove_processing_purpose {} "
       "remove_origin_associated_product_id {} remove_cloud_processing_infrastructure {}",
       "semantic_purpose: SEMANTIC_PURPOSE_USER_SUPPORT processing_purpose { processing_purpose: USER_SUPPORT } "
       "origin_associated_product_id: 7 cloud_processing_infrastructure: true",
       ""},
      {"a remove marker over no verdict leaves none", "remove_origin_associated_product_id {}", "", ""},
      {"the processing-purpose wrapper is copied whole",
       "processing_purpose { processing_purpose: [USER_SUPPORT, PROVISION_OF_SERVICE] }",
       "processing_purpose { processing_purpose: TRUST_SAFETY }",
       "processing_purpose { processing_purpose: [USER_SUPPORT, PROVISION_OF_SERVICE] }"},
      {"no verdict leaves the target's", "", "semantic_purpose: SEMANTIC_PURPOSE_SERVICE_DELIVERY clear_processing_purpose {} "
       "origin_associated_product_id: 3 dma52_cross_use_offered_together: false",
       "semantic_purpose: SEMANTIC_PURPOSE_SERVICE_DELIVERY clear_processing_purpose {} "
       "origin_associated_product_id: 3 dma52_cross_use_offered_together: false"},
  };
  for (const Case& c : cases) {
    const DarkLaunchEvaluation source = EvaluationFromText(c.source);
    // Taken before the merge to show that the source comes out byte for byte the same.
    const std::string source_before = source.SerializeAsString();
    DarkLaunchEvaluation target = EvaluationFromText(c.target);
    Merge(source, target);
    // The expected text goes through CanonicalText because the table writes lists in brackets,
    // while ShortDebugString prints one entry per element.
    EXPECT_EQ(target.ShortDebugString(), CanonicalText<DarkLaunchEvaluation>(c.want)) << c.name;
    EXPECT_EQ(source.SerializeAsString(), source_before) << c.name;
  }
}

TEST(DarkLaunchEvaluationMerge, LogsAnInvalidAppliedIndex) {
  Init();
  base::testutil::LogCapture log;
  DarkLaunchEvaluation target;
  // The target has no ids and no positions, so the one line comes from the source.
  Merge(EvaluationFromText("evaluation_ids: [8, 9] applied_evaluation_idxs: [0, 5]"), target);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0][0], 'I');
  // The newline right after the range shows that a single bad position gets no count of further
  // ones.
  EXPECT_NE(lines[0].find("] skipping invalid applied_evaluation_idxs: 5 not in [0, 2)\n"), std::string::npos) << lines[0];
}

TEST(DarkLaunchEvaluationMerge, ReportsManyInvalidAppliedIndexesInOneLine) {
  Init();
  DarkLaunchEvaluation source = EvaluationFromText("evaluation_ids: [8, 9] applied_evaluation_idxs: 1");
  // Adds the 10,000 negative positions and the 9,998 from 2 to 9,999: 19,998 invalid ones, of
  // which the line names the first, -10000, and counts 19,997 more.
  for (int index = -10'000; index < 10'000; ++index) {
    if (index < 0 || index > 1) source.add_applied_evaluation_idxs(index);
  }
  DarkLaunchEvaluation target = EvaluationFromText("evaluation_ids: 3 applied_evaluation_idxs: [0, 1]");
  base::testutil::LogCapture log;
  Merge(source, target);
  // Position 1 in the source is id 9, position 0 in the target id 3. In the union [3, 8, 9] these
  // stand at 2 and 0.
  EXPECT_EQ(target.ShortDebugString(), "evaluation_ids: 3 evaluation_ids: 8 evaluation_ids: 9 "
                                       "applied_evaluation_idxs: 0 applied_evaluation_idxs: 2");
  const auto lines = log.lines();
  // One line for each evaluation, the source's first because its ids are collected first.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("] skipping invalid applied_evaluation_idxs: -10000 not in [0, 2) (and 19997 more)\n"),
            std::string::npos)
      << lines[0];
  // The target's list has one id, so its range ends at 1, and its one bad position needs no count.
  EXPECT_NE(lines[1].find("] skipping invalid applied_evaluation_idxs: 1 not in [0, 1)\n"), std::string::npos)
      << lines[1];
}

TEST(DarkLaunchEvaluationMerge, OffLeavesTheTarget) {
  Init();
  base::testutil::ScopedFlag off("prequest_enable_darklaunch_evaluation_propagation", "false");
  DarkLaunchEvaluation target = EvaluationFromText("evaluation_ids: 3 limited_manual_access: true");
  // With the option on, this source would add id 1 and clear the manual-access value, so an
  // unchanged target shows that neither step ran.
  Merge(EvaluationFromText("evaluation_ids: 1 remove_limited_manual_access {}"), target);
  EXPECT_EQ(target.ShortDebugString(), "evaluation_ids: 3 limited_manual_access: true");
}

}  // namespace
}  // namespace privacy::darklaunchevaluationmerge
