/*
 * Checks which fields Convert puts in a copy per reason, and when it gives no copy. A table drives
 * the first test: each row parses a context from text, sets the forward and backward compliance
 * options, cuts a copy directly and compares it with the wanted text. The same context then goes
 * through a holder with Put and Get, which must agree with the direct cut in presence and in
 * serialized bytes. A second test covers the option that keeps evaluation results out of backward
 * copies. Init must run first, as it declares the flags set here by name.
 */
#include "privacy/wrapper/convert.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testutil/scoped_flag.h"
#include "privacy/testing/text_message.h"
#include "privacy/wrapper/options.h"
#include "privacy/wrapper/wrapper.h"

namespace privacy::wrapper {
namespace {

using privacy::testing::CanonicalText;
using privacy::testing::MessageFromText;

// Stands for an absent copy, which is different from an empty one: "" as the wanted text asks for
// a copy that exists and has no fields, as in the forward row that stores only results and
// backward propagation.
constexpr const char* kNothing = nullptr;

// A context with every field, for the rows that show which fields a copy takes.
constexpr const char* kFull =
    "ddt { } prequest { origin_associated_product_id: 3 } sot { ulmira_keyed_mappings { ulmira_id: 8 is_primary: true } } "
    "id { rand_lo: 1 rand_hi: 2 quarter_hours_since_epoch: 3 } "
    "policy_evaluation_results { policy_can_store_allowed_count: 1 } "
    "pc_internal { jls_flow_id: 4 in_process_metadata: IN_PROCESS_METADATA_SEMANTIC_PURPOSE_SET } "
    "compliance_policy_context { ulmira_mappings { ulmira_id: 5 brenik_service_status: 6 } } "
    "backward_propagation { backward_propagation_control { backward_propagate_compliance_policy_context_flag: true } }";

TEST(ConvertTest, CopiesByReason) {
  // Repeating this in the second test is harmless, as the declarations sit behind a once flag;
  // each test can therefore also run alone.
  Init();
  struct Case {
    const char* name;
    const char* stored;  // text form; kNothing: the holder stores no context
    int reason;
    // Values given to the two compliance propagation options for this row. They matter to the
    // forward, backward, redacted and ptoken rows; the debug copy and the compliance-only copy are
    // expected to be complete even with both off.
    bool forward_compliance;
    bool backward_compliance;
    const char* want;  // text form, or kNothing
  };
  using PC = PrivacyContext;
  // The forward row left with no fields still wants a copy, while the backward one wants none. For
  // the two morvantis reasons a copy that is made gains an id even if none was stored: ddt { }
  // gives id { rand_lo: 0 }, with the zero present. A sot holding only ads_resolved_mapping
  // redacts to nothing, yet the redacted-sot morvantis copy of that context still exists, carrying
  // just that id. Reasons -1 and 13 lie one step outside the valid range at either end.
  const Case cases[] = {
      {"other: the four plain fields", kFull, PC::OTHER_REASON, true, true,
       "ddt { } prequest { origin_associated_product_id: 3 } id { rand_lo: 1 rand_hi: 2 quarter_hours_since_epoch: 3 } "
       "pc_internal { jls_flow_id: 4 in_process_metadata: IN_PROCESS_METADATA_SEMANTIC_PURPOSE_SET }"},
      {"other: none of them", "sot { } policy_evaluation_results { }", PC::OTHER_REASON, true, true, kNothing},
      {"forward: all but results and backward propagation", kFull, PC::FORWARD_PROPAGATION_REASON, true, true,
       "ddt { } prequest { origin_associated_product_id: 3 } sot { ulmira_keyed_mappings { ulmira_id: 8 is_primary: true } } "
       "id { rand_lo: 1 rand_hi: 2 quarter_hours_since_epoch: 3 } "
       "pc_internal { jls_flow_id: 4 in_process_metadata: IN_PROCESS_METADATA_SEMANTIC_PURPOSE_SET } "
       "compliance_policy_context { ulmira_mappings { ulmira_id: 5 brenik_service_status: 6 } }"},
      {"forward: compliance dropped when its option is off", "compliance_policy_context { } ddt { }",
       PC::FORWARD_PROPAGATION_REASON, false, true, "ddt { }"},
      {"forward: only results and backward propagation give an empty copy",
       "policy_evaluation_results { policy_can_store_allowed_count: 1 } backward_propagation { }",
       PC::FORWARD_PROPAGATION_REASON, true, true, ""},
      {"backward: ddt, results, compliance and backward propagation", kFull, PC::BACKWARD_PROPAGATION_REASON, true, true,
       "ddt { } policy_evaluation_results { policy_can_store_allowed_count: 1 } "
       "compliance_policy_context { ulmira_mappings { ulmira_id: 5 brenik_service_status: 6 } } "
       "backward_propagation { backward_propagation_control { backward_propagate_compliance_policy_context_flag: true } }"},
      {"backward: compliance off and nothing else", "compliance_policy_context { } sot { }",
       PC::BACKWARD_PROPAGATION_REASON, true, false, kNothing},
      {"sut debug: the whole context", kFull, PC::SUT_DEBUG_REASON, false, false, kFull},
      {"sot: only the mappings", kFull, PC::USER_ACTION_GET_SOT, true, true,
       "sot { ulmira_keyed_mappings { ulmira_id: 8 is_primary: true } }"},
      {"sot: none stored", "ddt { }", PC::USER_ACTION_GET_SOT, true, true, kNothing},
      {"morvantis: the id keeps rand_lo only", kFull, PC::MORVANTIS_GET, true, true,
       "ddt { } prequest { origin_associated_product_id: 3 } id { rand_lo: 1 } "
       "pc_internal { jls_flow_id: 4 in_process_metadata: IN_PROCESS_METADATA_SEMANTIC_PURPOSE_SET }"},
      {"morvantis: a ddt-only context gets a present rand_lo 0", "ddt { }", PC::MORVANTIS_GET, true, true,
       "ddt { } id { rand_lo: 0 }"},
      {"morvantis: nothing of the four", "sot { }", PC::MORVANTIS_GET, true, true, kNothing},
      {"redacted: the ids go, the other entry fields stay", kFull, PC::GET_REDACTED_REASON, true, true,
       "ddt { } prequest { origin_associated_product_id: 3 } sot { ulmira_keyed_mappings { is_primary: true } } "
       "id { rand_lo: 1 rand_hi: 2 quarter_hours_since_epoch: 3 } "
       "policy_evaluation_results { policy_can_store_allowed_count: 1 } "
       "pc_internal { jls_flow_id: 4 in_process_metadata: IN_PROCESS_METADATA_SEMANTIC_PURPOSE_SET } "
       "compliance_policy_context { ulmira_mappings { brenik_service_status: 6 } } "
       "backward_propagation { backward_propagation_control { backward_propagate_compliance_policy_context_flag: true } }"},
      {"redacted: a sot-only context with two entries",
       "sot { ulmira_keyed_mappings { ulmira_id: 1 is_primary: true } ulmira_keyed_mappings { ulmira_id: 2 } "
       "customer_keyed_mappings { customer_id: 3 is_primary: true } quendel_keyed_mappings { quendel_uid: 4 is_primary: true } "
       "tobrix_visitor { visitor_id: \"v\" } }",
       PC::GET_REDACTED_REASON, true, true,
       "sot { ulmira_keyed_mappings { is_primary: true } ulmira_keyed_mappings { } "
       "customer_keyed_mappings { is_primary: true } quendel_keyed_mappings { is_primary: true } tobrix_visitor { } }"},
      {"redacted: a sot with only field 5 gives nothing", "sot { ads_resolved_mapping { resolved_id: 1 } }",
       PC::GET_REDACTED_REASON, true, true, kNothing},
      {"redacted: the transient state extension keeps the sot",
       "sot { ads_resolved_mapping { resolved_id: 1 } [privacy.context.transient_personal_context_state] { } }",
       PC::GET_REDACTED_REASON, true, true,
       "sot { ads_resolved_mapping { resolved_id: 1 } [privacy.context.transient_personal_context_state] { } }"},
      {"redacted: compliance without mappings gives nothing", "compliance_policy_context { }", PC::GET_REDACTED_REASON,
       true, true, kNothing},
      {"redacted: compliance left out while its option is off", "compliance_policy_context { ulmira_mappings { } }",
       PC::GET_REDACTED_REASON, false, true, kNothing},
      {"redacted: an empty sot beside a ddt is left out", "ddt { } sot { }", PC::GET_REDACTED_REASON, true, true,
       "ddt { }"},
      {"prequest: the markers only",
       "pc_internal { in_process_metadata: IN_PROCESS_METADATA_SEMANTIC_PURPOSE_SET dark_launch_evaluation { "
       "evaluation_ids: 2 } } ddt { }",
       PC::GET_PREQUEST_REASON, true, true,
       "pc_internal { in_process_metadata: IN_PROCESS_METADATA_SEMANTIC_PURPOSE_SET }"},
      {"prequest: request part and id, no markers", kFull, PC::GET_PREQUEST_REASON, true, true,
       "prequest { origin_associated_product_id: 3 } id { rand_lo: 1 rand_hi: 2 quarter_hours_since_epoch: 3 } "
       "pc_internal { in_process_metadata: IN_PROCESS_METADATA_SEMANTIC_PURPOSE_SET }"},
      {"prequest: an internal part without markers", "pc_internal { jls_flow_id: 1 }", PC::GET_PREQUEST_REASON, true,
       true, kNothing},
      {"ptoken: compliance with its option", kFull, PC::PTOKEN_ENFORCEMENT_REASON, true, false,
       "ddt { } prequest { origin_associated_product_id: 3 } sot { ulmira_keyed_mappings { ulmira_id: 8 is_primary: true } } "
       "id { rand_lo: 1 rand_hi: 2 quarter_hours_since_epoch: 3 } "
       "pc_internal { jls_flow_id: 4 in_process_metadata: IN_PROCESS_METADATA_SEMANTIC_PURPOSE_SET } "
       "compliance_policy_context { ulmira_mappings { ulmira_id: 5 brenik_service_status: 6 } }"},
      {"ptoken: only compliance, option off", "compliance_policy_context { }", PC::PTOKEN_ENFORCEMENT_REASON, false,
       true, kNothing},
      {"results: only them", kFull, PC::GET_POLICY_EVALUTION_RESULT_REASON, true, true,
       "policy_evaluation_results { policy_can_store_allowed_count: 1 }"},
      {"results: none", "ddt { }", PC::GET_POLICY_EVALUTION_RESULT_REASON, true, true, kNothing},
      {"morvantis redacted sot", kFull, PC::MORVANTIS_GET_WITH_REDACTED_SOT, true, true,
       "ddt { } prequest { origin_associated_product_id: 3 } sot { ulmira_keyed_mappings { is_primary: true } } "
       "id { rand_lo: 1 } pc_internal { jls_flow_id: 4 in_process_metadata: IN_PROCESS_METADATA_SEMANTIC_PURPOSE_SET }"},
      {"morvantis redacted sot: an empty redaction leaves sot out",
       "sot { ads_resolved_mapping { resolved_id: 1 } }", PC::MORVANTIS_GET_WITH_REDACTED_SOT, true, true,
       "id { rand_lo: 0 }"},
      {"morvantis redacted sot: nothing of the five", "policy_evaluation_results { }",
       PC::MORVANTIS_GET_WITH_REDACTED_SOT, true, true, kNothing},
      {"internal part", kFull, PC::GET_PC_INTERNAL_REASON, true, true,
       "pc_internal { jls_flow_id: 4 in_process_metadata: IN_PROCESS_METADATA_SEMANTIC_PURPOSE_SET }"},
      {"internal part: none", "ddt { }", PC::GET_PC_INTERNAL_REASON, true, true, kNothing},
      {"compliance: returned with both options off", kFull, PC::GET_COMPLIANCE_POLICY_REASON, false, false,
       "compliance_policy_context { ulmira_mappings { ulmira_id: 5 brenik_service_status: 6 } }"},
      {"compliance: none", "ddt { }", PC::GET_COMPLIANCE_POLICY_REASON, true, true, kNothing},
      {"reason -1", kFull, -1, true, true, kNothing},
      {"reason 13", kFull, 13, true, true, kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Convert reads both options at each call, so they are set before the cut and stay set until
    // the row ends, which also covers the cuts made through the holder below.
    base::testutil::ScopedFlag forward("enable_compliance_policy_context_forward_propagation",
                                       c.forward_compliance ? "true" : "false");
    base::testutil::ScopedFlag backward("enable_compliance_policy_context_backward_propagation",
                                        c.backward_compliance ? "true" : "false");
    const auto stored = MessageFromText<PrivacyContext>(c.stored);
    const auto got = Convert(*stored, c.reason);
    // Compares pointers, not text: a row wants no copy when its field is the null kNothing, and an
    // empty literal goes to the other branch.
    if (c.want == kNothing) {
      // The streamed message is evaluated only when the expectation fails, that is when a copy is
      // present, so reading through `got` here has a value behind it.
      EXPECT_FALSE(got.has_value()) << got->ShortDebugString();
    } else {
      // An ASSERT, since the next line reads through `got`. A failure here ends the whole test,
      // and the rows after it are not run.
      ASSERT_TRUE(got.has_value());
      // Compared as text, which shows presence as well as value: a field set to zero prints and an
      // absent one does not, so id { rand_lo: 0 } differs from id { }. CanonicalText frees the
      // literals from matching the layout that ShortDebugString prints.
      EXPECT_EQ(got->ShortDebugString(), CanonicalText<PrivacyContext>(c.want));
    }
    // The same cut through a holder; a holder that stores nothing gives nothing for every reason.
    PrivacyContextWrapper holder;
    EXPECT_FALSE(Get(&holder, c.reason).has_value());
    Put(&holder, &*stored);
    const auto through_holder = Get(&holder, c.reason);
    // Not fatal: a mismatch in presence is reported and the loop goes on, so the comparison of
    // bytes below needs its own check that both copies exist.
    EXPECT_EQ(through_holder.has_value(), got.has_value());
    if (through_holder && got) {
      EXPECT_EQ(through_holder->SerializeAsString(), got->SerializeAsString());
    }
  }
}

// Backward copies normally carry policy evaluation results, as the table's backward row shows with
// this option at its default of true. With it off they are dropped: results and ddt stored
// together give a copy with ddt alone.
TEST(ConvertTest, MultihopOptionDropsResultsFromBackwardCopy) {
  Init();
  base::testutil::ScopedFlag multihop("ddt_enable_multihop_propagation_of_evaluation_result", "false");
  const auto stored = MessageFromText<PrivacyContext>("policy_evaluation_results { } ddt { }");
  EXPECT_EQ(Convert(*stored, PrivacyContext::BACKWARD_PROPAGATION_REASON)->ShortDebugString(),
            CanonicalText<PrivacyContext>("ddt { }"));
  // Dropped results do not count as content either, so a context that holds nothing else gives no
  // copy rather than an empty one.
  const auto only_results = MessageFromText<PrivacyContext>("policy_evaluation_results { }");
  EXPECT_FALSE(Convert(*only_results, PrivacyContext::BACKWARD_PROPAGATION_REASON).has_value());
}

}  // namespace
}  // namespace privacy::wrapper
