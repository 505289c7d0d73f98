/*
 * Checks the merge on contexts written as protobuf text, then on one fed as raw bytes. Table rows
 * are grouped by the field under test; the loop parses a row, merges through pointers that may be
 * null, compares the printed result and confirms that the incoming part is unchanged. The byte
 * test covers what the table's named enumerators do not reach: a number outside the enumeration,
 * which the parser sets aside.
 */
#include "privacy/ddtmerge/ddtmerge.h"

#include <gtest/gtest.h>

#include "privacy/testing/text_message.h"

namespace privacy::ddtmerge {
namespace {

using privacy::testing::CanonicalText;
using privacy::testing::MessageFromText;

// The rows that expect the current value back matter as much as those that expect a change: a rule
// that always took the incoming value would still pass the rows where it wins.
TEST(MergeDDTContext, FieldRules) {
  struct Case {
    const char* name;
    const char* incoming;  // text forms; nullptr for none
    // nullptr takes the early return that copies the other part, whereas a context with no fields
    // goes through the field rules. That is why sources [3, 1] over nullptr keep their order,
    // while [3, 1] over [1, 2] come out sorted.
    const char* current;
    const char* want;
  };
  // In the row of children's leaves, children_data goes from NO to YES, unicorns_data keeps YES
  // against NO, the undefined griffins_data adds nothing, and edu_children_data, which the
  // incoming part lacks, keeps NO. In the row with incomplete mappings, index 4 has no status and
  // the current mapping has no index, so only index 3 remains. A nested message that ends up with
  // no content is still expected to be present, as for access control without a complete mapping.
  const Case cases[] = {
      {"nothing gives an empty context", nullptr, nullptr, ""},
      {"no incoming part copies the current one", nullptr, "confidentiality: CONFIDENTIALITY_PUBLIC",
       "confidentiality: CONFIDENTIALITY_PUBLIC"},
      {"no current part copies the incoming one", "source: SOURCE_3 source: SOURCE_1", nullptr,
       "source: SOURCE_3 source: SOURCE_1"},

      {"NEED_TO_KNOW beats PUBLIC", "confidentiality: CONFIDENTIALITY_PUBLIC",
       "confidentiality: CONFIDENTIALITY_NEED_TO_KNOW", "confidentiality: CONFIDENTIALITY_NEED_TO_KNOW"},
      {"an absent confidentiality counts as undefined", "confidentiality: CONFIDENTIALITY_CONFIDENTIAL",
       "semantic_context: CONTEXT_OTHER",
       "confidentiality: CONFIDENTIALITY_CONFIDENTIAL semantic_context: CONTEXT_OTHER"},

      {"METADATA never replaces", "semantic_context: CONTEXT_METADATA", "semantic_context: CONTEXT_CONTENT",
       "semantic_context: CONTEXT_CONTENT"},
      {"METADATA is replaced", "semantic_context: CONTEXT_CORE_CONTENT", "semantic_context: CONTEXT_METADATA",
       "semantic_context: CONTEXT_CORE_CONTENT"},
      {"OTHER beats CONTENT", "semantic_context: CONTEXT_OTHER", "semantic_context: CONTEXT_CONTENT",
       "semantic_context: CONTEXT_OTHER"},
      {"SECURITY_CONFIGURATION beats CONFIGURATION", "semantic_context: CONTEXT_CONFIGURATION",
       "semantic_context: CONTEXT_SECURITY_CONFIGURATION", "semantic_context: CONTEXT_SECURITY_CONFIGURATION"},
      {"an absent semantic context takes the incoming one", "semantic_context: CONTEXT_ATTRIBUTE", "",
       "semantic_context: CONTEXT_ATTRIBUTE"},

      {"sources [3, 1] and [1, 2] give [1, 2, 3]", "source: SOURCE_3 source: SOURCE_1",
       "source: SOURCE_1 source: SOURCE_2", "source: SOURCE_1 source: SOURCE_2 source: SOURCE_3"},
      {"an empty incoming list leaves the current one", "confidentiality: CONFIDENTIALITY_UNDEFINED",
       "source: SOURCE_2 source: SOURCE_1 dataset_tags: DATASET_TAG_4 dataset_tags: DATASET_TAG_4",
       "confidentiality: CONFIDENTIALITY_UNDEFINED source: SOURCE_2 source: SOURCE_1 "
       "dataset_tags: DATASET_TAG_4 dataset_tags: DATASET_TAG_4"},
      {"dataset tags form a sorted union", "dataset_tags: DATASET_TAG_5 dataset_tags: DATASET_TAG_2",
       "dataset_tags: DATASET_TAG_5", "dataset_tags: DATASET_TAG_2 dataset_tags: DATASET_TAG_5"},

      {"[ACCEPTED, CANCELLED] vs [REJECTED] gives [CANCELLED]",
       "custom_search { ordavel_request_accept_status: ORDAVEL_REQUEST_ACCEPTANCE_ACCEPTED "
       "ordavel_request_accept_status: ORDAVEL_REQUEST_ACCEPTANCE_CANCELLED }",
       "custom_search { ordavel_request_accept_status: ORDAVEL_REQUEST_ACCEPTANCE_REJECTED }",
       "custom_search { ordavel_request_accept_status: ORDAVEL_REQUEST_ACCEPTANCE_CANCELLED }"},
      {"[ACCEPTED] over none gives [ACCEPTED]",
       "custom_search { ordavel_request_accept_status: ORDAVEL_REQUEST_ACCEPTANCE_ACCEPTED "
       "ordavel_request_accept_status: ORDAVEL_REQUEST_ACCEPTANCE_AWAITING }",
       "", "custom_search { ordavel_request_accept_status: ORDAVEL_REQUEST_ACCEPTANCE_ACCEPTED }"},
      {"the current leader can win",
       "custom_search { ordavel_request_accept_status: ORDAVEL_REQUEST_ACCEPTANCE_AWAITING }",
       "custom_search { ordavel_request_accept_status: ORDAVEL_REQUEST_ACCEPTANCE_UNSPECIFIED "
       "ordavel_request_accept_status: ORDAVEL_REQUEST_ACCEPTANCE_REJECTED_UNINTENDED_FOLLOW_ON }",
       "custom_search { ordavel_request_accept_status: ORDAVEL_REQUEST_ACCEPTANCE_REJECTED_UNINTENDED_FOLLOW_ON }"},
      {"a higher health-fitness category replaces", "custom_search { has_final_intent_health_fitness: YES }",
       "custom_search { has_final_intent_health_fitness: NO }", "custom_search { has_final_intent_health_fitness: YES }"},
      {"a lower health-fitness category does not", "custom_search { has_final_intent_health_fitness: NO }",
       "custom_search { has_final_intent_health_fitness: YES }", "custom_search { has_final_intent_health_fitness: YES }"},
      {"an undefined category over none leaves it absent", "custom_search { has_final_intent_health_fitness: UNDEFINED }",
       "", "custom_search { }"},

      {"minors' data without a current one is copied, undefined leaves cleared",
       "minors_data { teens_category { teens_data: UNDEFINED } children_category { unicorns_data: YES } }", "",
       "minors_data { teens_category { } children_category { unicorns_data: YES } }"},
      {"a higher teens category replaces the current one", "minors_data { teens_category { teens_data: YES } }",
       "minors_data { teens_category { teens_data: NO } }", "minors_data { teens_category { teens_data: YES } }"},
      {"a lower teens category does not", "minors_data { teens_category { teens_data: NO } }",
       "minors_data { teens_category { teens_data: YES } }", "minors_data { teens_category { teens_data: YES } }"},
      {"children's leaves merge one by one",
       "minors_data { children_category { children_data: YES unicorns_data: NO griffins_data: UNDEFINED } }",
       "minors_data { children_category { children_data: NO unicorns_data: YES edu_children_data: NO } }",
       "minors_data { children_category { children_data: YES unicorns_data: YES edu_children_data: NO } }"},
      {"children's data over a context without it is copied",
       "minors_data { children_category { griffins_data: NO } }", "minors_data { teens_category { teens_data: NO } }",
       "minors_data { teens_category { teens_data: NO } children_category { griffins_data: NO } }"},

      {"{1: 4} + {1: 1, 2: 8} gives [{1: 5}, {2: 8}]",
       "kolmerin_access_control_context { user_index_service_status_mappings { user_index: 1 service_status: 4 } }",
       "kolmerin_access_control_context { user_index_service_status_mappings { user_index: 2 service_status: 8 } "
       "user_index_service_status_mappings { user_index: 1 service_status: 1 } }",
       "kolmerin_access_control_context { user_index_service_status_mappings { user_index: 1 service_status: 5 } "
       "user_index_service_status_mappings { user_index: 2 service_status: 8 } }"},
      {"incomplete mappings are left out and a later index replaces",
       "kolmerin_access_control_context { user_index_service_status_mappings { user_index: 3 service_status: 1 } "
       "user_index_service_status_mappings { user_index: 3 service_status: 2 } "
       "user_index_service_status_mappings { user_index: 4 } }",
       "kolmerin_access_control_context { user_index_service_status_mappings { service_status: 16 } }",
       "kolmerin_access_control_context { user_index_service_status_mappings { user_index: 3 service_status: 2 } }"},
      {"no complete mapping leaves an empty present context",
       "kolmerin_access_control_context { user_index_service_status_mappings { user_index: 3 } }", "",
       "kolmerin_access_control_context { }"},

      {"hints are OR-ed", "personal_intelligence_hints { personal_intelligence_hints_bitset: 5 }",
       "personal_intelligence_hints { personal_intelligence_hints_bitset: 6 }",
       "personal_intelligence_hints { personal_intelligence_hints_bitset: 7 }"},
      {"hints over none", "personal_intelligence_hints { }", "",
       "personal_intelligence_hints { personal_intelligence_hints_bitset: 0 }"},
  };
  for (const Case& c : cases) {
    // Each parse yields an optional, empty when the row has nullptr for that part.
    const auto in = MessageFromText<DDTContext>(c.incoming);
    const auto cur = MessageFromText<DDTContext>(c.current);
    // Serialized before the merge as the reference for the check that the input is left alone.
    const std::string in_before = in ? in->SerializeAsString() : "";
    // Turns each optional into the pointer the merge takes: the address of its value, or null. The
    // optionals outlive the call, and the result is a value of its own.
    const DDTContext got = MergeDDTContext(in ? &*in : nullptr, cur ? &*cur : nullptr);
    // The expected text passes through CanonicalText, so a row is compared by content and not by
    // how its text was laid out; the name tells which row failed.
    EXPECT_EQ(got.ShortDebugString(), CanonicalText<DDTContext>(c.want)) << c.name;
    // Without an incoming part there is nothing to compare, and an empty optional must not be
    // dereferenced.
    if (in) {
      EXPECT_EQ(in->SerializeAsString(), in_before) << c.name;
    }
  }
}

// Bytes 08 09: confidentiality 9, which the enumeration does not name, so the parse keeps it as an
// unknown field and the merge sees no confidentiality.
TEST(MergeDDTContext, UnknownConfidentialityFromTheWireKeepsTheCurrentValue) {
  DDTContext in;
  // The explicit length makes the string exactly these two bytes. The parse succeeds although 9
  // has no name: an unknown enumerator is no parse error.
  ASSERT_TRUE(in.ParseFromString(std::string("\x08\x09", 2)));
  // The rest of the test depends on this. Were the field present with 9, the merge would find no
  // rank for it and set confidentiality to 0 instead of keeping the current value.
  EXPECT_FALSE(in.has_confidentiality());
  DDTContext cur;
  cur.set_confidentiality(DDTContext::CONFIDENTIALITY_CONFIDENTIAL);
  // The confidentiality rule is skipped for an absent incoming field, so the value copied from the
  // current part passes through.
  const DDTContext got = MergeDDTContext(&in, &cur);
  EXPECT_EQ(got.confidentiality(), DDTContext::CONFIDENTIALITY_CONFIDENTIAL);
  // The unknown field is written out again on serialization, so equal bytes show that the merge
  // left it in place.
  EXPECT_EQ(in.SerializeAsString(), std::string("\x08\x09", 2));
}

}  // namespace
}  // namespace privacy::ddtmerge
