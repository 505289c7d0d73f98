/*
 * Checks the merge field by field with a table of text-form parts, where a null text stands for an
 * absent part and an empty text for a present part without fields. Each row parses fresh inputs,
 * merges them, compares the result in canonical text form and then confirms that the incoming part
 * was not changed.
 */
#include "privacy/pcinternalmerge/pcinternalmerge.h"

#include <gtest/gtest.h>

#include "privacy/darklaunchevaluationmerge/darklaunchevaluationmerge.h"
#include "privacy/testing/text_message.h"

namespace privacy::pcinternalmerge {
namespace {

using privacy::testing::CanonicalText;
using privacy::testing::MessageFromText;

TEST(MergePrivacyContextInternal, FieldRules) {
  darklaunchevaluationmerge::Init();
  struct Case {
    const char* name;
    const char* incoming;  // text forms; nullptr for none
    const char* current;
    // Null expects no result, while "" expects a result that is present but has no fields.
    const char* want;
  };
  // Applied positions index the id list and must be recomputed when lists merge: incoming ids [4]
  // with position 0 and current ids [2] give [2, 4], where id 4 now has position 1. The row
  // without a current part also shows that sample_size_telemetry is not taken over even when there
  // is no value to keep.
  const Case cases[] = {
      {"nothing gives nothing", nullptr, nullptr, nullptr},
      {"no incoming part copies the current one", nullptr, "jls_flow_id: 4", "jls_flow_id: 4"},
      {"no current part starts empty", "jls_flow_id: 4 sample_size_telemetry: true", nullptr, "jls_flow_id: 4"},
      {"markers form a sorted union",
       "in_process_metadata: [IN_PROCESS_METADATA_IS_ADS_ASSOCIATED_MODIFIED, IN_PROCESS_METADATA_SEMANTIC_PURPOSE_SET]",
       "in_process_metadata: [IN_PROCESS_METADATA_SEMANTIC_PURPOSE_SET, IN_PROCESS_METADATA_CSD_CUOT_MODIFIED]",
       "in_process_metadata: [IN_PROCESS_METADATA_SEMANTIC_PURPOSE_SET, IN_PROCESS_METADATA_CSD_CUOT_MODIFIED, "
       "IN_PROCESS_METADATA_IS_ADS_ASSOCIATED_MODIFIED]"},
      {"a present flow id 0 clears, as does a dedup key 0", "jls_flow_id: 0 jls_external_dedup_key: 0",
       "jls_flow_id: 9 jls_external_dedup_key: 9", ""},
      {"non-zero ids are copied", "jls_flow_id: 5 jls_external_dedup_key: 6", "jls_flow_id: 9 jls_external_dedup_key: 9",
       "jls_flow_id: 5 jls_external_dedup_key: 6"},
      {"testing intent is taken", "testing_intent_metadata { }", "testing_intent_metadata { testing_intent: true }",
       "testing_intent_metadata { }"},
      {"fields not merged keep the current values",
       "jls_previous_log_fingerprints: 1 sample_size_telemetry: true propagation_signal: true stable_setter_hash: 1",
       "jls_previous_log_fingerprints: 2 propagation_signal: false", "jls_previous_log_fingerprints: 2 propagation_signal: false"},
      {"the evaluations are merged", "dark_launch_evaluation { evaluation_ids: 4 applied_evaluation_idxs: 0 }",
       "dark_launch_evaluation { evaluation_ids: 2 }",
       "dark_launch_evaluation { evaluation_ids: [2, 4] applied_evaluation_idxs: 1 }"},
      {"an evaluation ending empty is removed", "dark_launch_evaluation { remove_limited_manual_access { } }",
       "dark_launch_evaluation { limited_manual_access: true }", ""},
      {"an empty incoming evaluation adds none", "dark_launch_evaluation { }", "", ""},
  };
  for (const Case& c : cases) {
    const auto in = MessageFromText<PrivacyContextInternal>(c.incoming);
    const auto cur = MessageFromText<PrivacyContextInternal>(c.current);
    // Taken before the merge, so that the check at the end of the loop can detect a write to the
    // incoming part.
    const std::string in_before = in ? in->SerializeAsString() : "";
    const auto got = MergePrivacyContextInternal(in ? &*in : nullptr, cur ? &*cur : nullptr);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.name;
    } else {
      // Ends the test when the result is missing, because the next line dereferences it; the other
      // checks let the remaining rows run.
      ASSERT_TRUE(got.has_value()) << c.name;
      // Both sides are printed forms of a message, so the list shorthand and spacing used in the
      // table make no difference.
      EXPECT_EQ(got->ShortDebugString(), CanonicalText<PrivacyContextInternal>(c.want)) << c.name;
    }
    if (in) {
      EXPECT_EQ(in->SerializeAsString(), in_before) << c.name;
    }
  }
}

}  // namespace
}  // namespace privacy::pcinternalmerge
