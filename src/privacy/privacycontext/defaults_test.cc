/*
 * Checks what GetWithDefault makes of a request's context when a default configuration is
 * published for the process. In both tests ScopedDefaultConfig publishes the configuration first,
 * a TracedRequest supplies the context and its holder, an optional stored context goes in through
 * the wrapper, and the record is decoded after the call. The table test compares the status code,
 * the copy and a summary of the trace; the second test compares the change records in full. The
 * configuration is process-wide state, so it is reset around each use.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/testutil/scoped_flag.h"
#include "privacy/configurationregistry/configurationregistry.h"
#include "privacy/privacycontext/privacycontext.h"
#include "privacy/privacycontextdefaults/holders.h"
#include "privacy/privacycontextdefaults/options.h"
#include "privacy/testing/text_message.h"
#include "privacy/testing/traced_request.h"
#include "privacy/wrapper/wrapper.h"

namespace privacy::privacycontext {
namespace {

using privacy::context::PrivacyContextDefaultConfig;
using privacy::testing::MessageFromText;
using privacy::testing::TracedRequest;

// Publishes the default configuration of `text` while it lives.
class ScopedDefaultConfig {
 public:
  // Resets before publishing, so leftovers of an earlier test cannot mix with `text`. The check is
  // an EXPECT because googletest's fatal assertions cannot be used in a constructor.
  explicit ScopedDefaultConfig(const char* text) {
    privacycontextdefaults::DeclareOptions();
    privacycontextdefaults::ResetForTest();
    const auto config = MessageFromText<PrivacyContextDefaultConfig>(text);
    EXPECT_TRUE(privacycontextdefaults::DefaultConfigHolder()
                    .Update([&](PrivacyContextDefaultConfig& current) {
                      // Assigns the whole message instead of merging into it: a field that `text`
                      // leaves out ends up unset, whatever the holder had before.
                      current = *config;
                      return base::status::Status();
                    })
                    .ok());
  }
  // Returns the process to an unconfigured state, so the object has to outlive the GetWithDefault
  // call it is meant for.
  ~ScopedDefaultConfig() {
    privacycontextdefaults::ResetForTest();
    configurationregistry::ResetForTest();
  }
  // Not copyable: the end of one copy would reset the configuration while the other still counts
  // on it.
  ScopedDefaultConfig(const ScopedDefaultConfig&) = delete;
  ScopedDefaultConfig& operator=(const ScopedDefaultConfig&) = delete;
};

// The change records and inactive reasons of a decoded record's channel 31, one a line in order:
// "<action>" for a change, "inactive <reason>" for a reason.
std::string DefaultsTraceSummary(const std::string& record) {
  // Works on the decoded text line by line and keeps the order of the record, so a caller's
  // comparison also checks the order of changes.
  std::istringstream lines(record);
  std::string line;
  std::string summary;
  // The opening quote is part of the prefix, so only a string value that begins with the reason
  // matches.
  const std::string reason = "string_value: \"inactive_reason: ";
  while (std::getline(lines, line)) {
    // Nested messages are indented by depth, so matching starts at the first character that is not
    // a space. A blank line has none and must be skipped: compare() throws when its start position
    // lies past the end.
    const std::size_t text = line.find_first_not_of(' ');
    if (text == std::string::npos) continue;
    // 8 is the length of "action: ". With four spaces of indentation `text` is 4, and substr(12)
    // is the action's name.
    if (line.compare(text, 8, "action: ") == 0) summary += line.substr(text + 8) + "\n";
    if (line.compare(text, reason.size(), reason) == 0) {
      const std::string rest = line.substr(text + reason.size());
      // The reason ends at a backslash (the start of an escape such as \n in the printed string),
      // a space or the closing quote, so text after it in the same value is dropped.
      summary += "inactive " + rest.substr(0, rest.find_first_of("\\ \"")) + "\n";
    }
  }
  return summary;
}

// `pc` without the setter hashes, which this job has only where the process's environment names
// a cluster task (an emptied setter goes too).
std::string WithoutSetterHashes(PrivacyContext pc) {
  // Works on a by-value copy, so the caller's result keeps its hashes. The check matters because
  // mutable_prequest() would create an empty prequest where there was none, and the expected texts
  // tell "prequest { }" from no prequest.
  if (pc.prequest().has_privacy_attributes_setter()) {
    privacy::context::PrivacyAttributesSetter& setter = *pc.mutable_prequest()->mutable_privacy_attributes_setter();
    setter.clear_prequest_origin_associated_product_id_setter_job();
    setter.clear_semantic_purpose_setter_job();
    setter.clear_posi_setter_job();
    setter.clear_origin_product_id_setter();
    setter.clear_semantic_purpose_setter();
    setter.clear_posi_setter();
    // A setter that held nothing but hashes disappears here, while one with `ostrel_run_uid: 11`
    // stays. The prequest is left in place even when this empties it.
    if (setter.ByteSizeLong() == 0) pc.mutable_prequest()->clear_privacy_attributes_setter();
  }
  return pc.ShortDebugString();
}

// Runs each row with its own configuration and request, so the rows do not depend on their order.
TEST(OutgoingDefaultsTest, EdgeCases) {
  struct Case {
    const char* name;
    // In text format. With no `source` the defaults stay inactive, as the first row shows.
    const char* config;
    // False leaves the context without a holder. Such a row must keep `stored` null, as there is
    // nothing to Put it into.
    bool holder;
    const char* stored;  // nullptr: nothing stored
    int code;
    // Printed in field-number order, not in the order of `stored`: the row that stores `id` before
    // `prequest` expects `prequest` first.
    const char* want;  // the copy, or "<none>"
    // The exact DefaultsTraceSummary text, one newline after each entry, so an extra or missing
    // record fails the row.
    const char* trace;
  };
  // The first two rows show both sides of activation. Inactive defaults let Get's code 5 through,
  // whereas active ones turn what would be code 9, for a missing holder, into 0 with a new
  // context. In the row on duplicates, two defaults and three stored values give five change
  // records, but the copy keeps three values: the repeated infrastructure purpose and the
  // unspecified one are gone.
  const Case cases[] = {
      {"no configuration source: nothing changes", "origin_product_id: 5", true, nullptr, 5, "<none>",
       "inactive REASON_CONFIG_DISABLED_OR_ABSENT\n"},
      {"active defaults and no holder: a new context", "source: FLAG_OVERRIDE origin_product_id: 5", false, nullptr, 0,
       "prequest { origin_associated_product_id: 5 }", "DEFAULT_ORIGIN_PRODUCT_ID\n"},
      {"purposes exactly [21] leave empty, without a mapped semantic purpose",
       "source: FLAG_OVERRIDE processing_purpose: PRODUCT_PERSONALIZATION "
       "mapped_semantic_purpose: SEMANTIC_PURPOSE_ORGANIC_PERSONALIZATION",
       true, "prequest { processing_purpose: PROCESSING_PURPOSE_NOTHING }", 0, "prequest { }",
       "inactive REASON_CONFIG_NO_MATCH\nSKIP_DEFAULT_PROCESSING_PURPOSE\n"},
      {"defaults go first, later duplicates and 0 leave",
       "source: FLAG_OVERRIDE processing_purpose: [PROVISION_OF_SERVICE, PROVISION_OF_SERVICE_INFRASTRUCTURE]", true,
       "prequest { processing_purpose: [PROVISION_OF_SERVICE_INFRASTRUCTURE, PRODUCT_PERSONALIZATION, "
       "PROCESSING_PURPOSE_UNSPECIFIED] }",
       0,
       "prequest { processing_purpose: PROVISION_OF_SERVICE processing_purpose: PROVISION_OF_SERVICE_INFRASTRUCTURE "
       "processing_purpose: PRODUCT_PERSONALIZATION }",
       "inactive REASON_CONFIG_NO_MATCH\nDEFAULT_PROCESSING_PURPOSE\nDEFAULT_PROCESSING_PURPOSE\n"
       "DEFAULT_PROCESSING_PURPOSE\nDEFAULT_PROCESSING_PURPOSE\nDEFAULT_PROCESSING_PURPOSE\n"},
      {"a false cross use leaves", "source: FLAG_OVERRIDE dma52_cross_use_offered_together: true", true,
       "prequest { dma52_cross_use_offered_together: false }", 0, "prequest { }",
       "inactive REASON_CONFIG_NO_MATCH\nSKIP_DEFAULT_DMA52_CROSS_USE_OFFERED_TOGETHER\n"},
      {"a true cross use stays", "source: FLAG_OVERRIDE", true, "prequest { dma52_cross_use_offered_together: true }", 0,
       "prequest { dma52_cross_use_offered_together: true }", "inactive REASON_CONFIG_NO_MATCH\n"},
      {"no rollout modes leave the enforced policies alone", "source: FLAG_OVERRIDE request_policy_enforcement: DMA52",
       true, "prequest { request_policy_enforcement: OPT_IN_PURPOSE_CONSENT }", 0,
       "prequest { request_policy_enforcement: OPT_IN_PURPOSE_CONSENT }", "inactive REASON_CONFIG_NO_MATCH\n"},
      {"rollout modes bring the enforced policies",
       "source: FLAG_OVERRIDE request_policy_enforcement: DMA52 brakvel_added_modes: DMA52_OPT_OUT", true,
       "prequest { request_policy_enforcement: OPT_IN_PURPOSE_CONSENT }", 0,
       "prequest { request_policy_enforcement: DMA52 request_policy_enforcement: OPT_IN_PURPOSE_CONSENT "
       "request_policy_rollout_enforcement_mode: DMA52_OPT_OUT }",
       "inactive REASON_CONFIG_NO_MATCH\nDEFAULT_REQUEST_POLICY_ROLLOUT_ENFORCEMENT_MODE\n"},
      {"an incoming copy keeps its product id, gets no ramp-up and loses a foreign run uid",
       "source: FLAG_OVERRIDE origin_product_id: 5 request_policy_global_rampup: DMA52_EXPLICIT_OPT_IN "
       "ostrel_run_uid: 11",
       true, "id { rand_lo: 1 } prequest { origin_associated_product_id: 9 privacy_attributes_setter { ostrel_run_uid: 77 } }",
       0, "prequest { origin_associated_product_id: 9 } id { rand_lo: 1 }",
       "inactive REASON_CONFIG_NO_MATCH\nCLEAR_OSTREL_RUN_UID\n"},
      {"an outgoing copy with a product id says so and takes the run uid",
       "source: FLAG_OVERRIDE origin_product_id: 5 ostrel_run_uid: 11", true,
       "prequest { origin_associated_product_id: 9 }", 0,
       "prequest { origin_associated_product_id: 9 privacy_attributes_setter { ostrel_run_uid: 11 } }",
       "inactive REASON_EXISTING_ORIGIN_PRODUCT_ID\nSET_OSTREL_RUN_UID\n"},
      {"a custom execution id leaves a present run uid", "source: FLAG_OVERRIDE custom_execution_id: 8", true,
       "prequest { privacy_attributes_setter { ostrel_run_uid: 77 } }", 0,
       "prequest { privacy_attributes_setter { ostrel_run_uid: 77 } }", "inactive REASON_CONFIG_NO_MATCH\n"},
      {"a custom execution id fills an empty one", "source: FLAG_OVERRIDE custom_execution_id: 8", true, "ddt {}", 0,
       "ddt { } prequest { privacy_attributes_setter { custom_execution_id: 8 } }", "inactive REASON_CONFIG_NO_MATCH\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the request, hence destroyed after it: the configuration stays published
    // until the request is done.
    ScopedDefaultConfig defaults(c.config);
    TracedRequest request(c.holder);
    // A null `stored` skips Put, which leaves the holder empty, a different case from storing an
    // empty context.
    if (c.stored != nullptr) {
      const auto stored = MessageFromText<PrivacyContext>(c.stored);
      wrapper::Put(wrapper::FromContext(request.ctx()).get(), &*stored);
    }
    // GetWithDefault asks for diagnostics, which is what puts the change records into the trace
    // read below.
    const PrivacyContextResult result = GetWithDefault(request.ctx(), PrivacyContext::FORWARD_PROPAGATION_REASON);
    EXPECT_EQ(result.status.CanonicalCode(), c.code) << result.status.message();
    EXPECT_EQ(result.pc ? WithoutSetterHashes(*result.pc) : "<none>", c.want);
    // 18 was there before: no POSI setter is recorded.
    if (result.pc) {
      // Reads the result itself, not the stripped copy: WithoutSetterHashes removes these two
      // fields, so the comparison above could not notice them.
      EXPECT_FALSE(result.pc->prequest().privacy_attributes_setter().has_posi_setter());
      EXPECT_FALSE(result.pc->prequest().privacy_attributes_setter().has_posi_setter_job());
    }
    // Decoding finishes the request, so it has to come after the call under test.
    EXPECT_EQ(DefaultsTraceSummary(request.FinishAndDecode()), c.trace);
  }
}

// Sets many defaults at once on a context that has only an empty ddt, so no stored request
// attribute competes with them, and checks the full text of each change record.
TEST(OutgoingDefaultsTest, EveryDefaultRecordsItsChangeInOrder) {
  // In a raw literal the backslashes reach the text-format parser unchanged, and the parser turns
  // "\000\020" into the two bytes 0x00 and 0x10.
  ScopedDefaultConfig defaults(R"(
    source: FLAG_OVERRIDE
    origin_product_id: 5
    dma52_processing_type: PROCESSING_TYPE_COPY
    processing_purpose: PRODUCT_PERSONALIZATION
    dma52_cross_use_offered_together: true
    ads_processing_purpose: DATA_USAGE_1
    request_policy_rollout_enforcement_mode: DMA52_OPT_OUT
    paf_enforced_return_policies: DMA52
    request_policy_global_rampup: DMA52_EXPLICIT_OPT_IN
    policies_breakglass { policy: OPT_IN_PURPOSE_CONSENT evaluated: true }
    bitfield_set: "\000\020" bitfield_value: "\000\020"
    semantic_purpose: SEMANTIC_PURPOSE_ORGANIC_PERSONALIZATION
    deferred_semantic_purposes: SEMANTIC_PURPOSE_SERVICE_DELIVERY
    ostrel_run_uid: 11)");
  TracedRequest request;
  const auto stored = MessageFromText<PrivacyContext>("ddt {}");
  wrapper::Put(wrapper::FromContext(request.ctx()).get(), &*stored);
  const PrivacyContextResult result = GetWithDefault(request.ctx(), PrivacyContext::FORWARD_PROPAGATION_REASON);
  EXPECT_TRUE(result.status.ok());
  // Selects the change records by message type, so other trace entries are not in the list.
  const std::vector<std::string> deltas =
      privacy::testing::ExtensionsIn(request.FinishAndDecode(), "PrivacyContextDeltaTraceInfo");
  const std::string head = "language: LANGUAGE_HALVANE\naction: ";
  // Enum values appear as numbers here. The set bit is bit 4 of the second byte, so its index is 8
  // + 4 = 12. The rollout action occurs twice: first 3 for the configured mode, then, after the
  // post-access record, 2 for the global ramp-up.
  const std::vector<std::string> want = {
      "product_id: 5\n" + head + "DEFAULT_ORIGIN_PRODUCT_ID\n",
      head + "DEFAULT_DMA52_PROCESSING_TYPE\ndma52_processing_type: 2\n",
      head + "DEFAULT_PROCESSING_PURPOSE\nprocessing_purpose: 3\n",
      head + "DEFAULT_DMA52_CROSS_USE_OFFERED_TOGETHER\ndma52_cross_use_offered_together: true\n",
      head + "DEFAULT_ADS_PROCESSING_PURPOSE\nads_processing_purpose: 1\n",
      head + "DEFAULT_REQUEST_POLICY_ROLLOUT_ENFORCEMENT_MODE\nrequest_policy_rollout_enforcement_mode: 3\n",
      head + "DEFAULT_POST_ACCESS_FILTERING\npromise_of_enforcement_return_policy: 1\npost_access_filtering_policy: 1\n",
      head + "DEFAULT_REQUEST_POLICY_ROLLOUT_ENFORCEMENT_MODE\nrequest_policy_rollout_enforcement_mode: 2\n",
      head + "DEFAULT_POLICY_BREAKGLASS\npolicies_breakglass: 23\n",
      head + "DEFAULT_BITFIELD_VALUE\nbitfield_value: true\nbitfield_value_index: 12\n",
      head + "DEFAULT_SEMANTIC_PURPOSE\nnew_semantic_purpose: 7\ndeferred_semantic_purposes: 1\n",
      head + "SET_OSTREL_RUN_UID\nostrel_run_uid: 11\n",
  };
  // Comparing whole vectors fixes the number of records and their order as well as their text.
  EXPECT_EQ(deltas, want);
  // Has to be fatal, as the next statement dereferences the optional.
  ASSERT_TRUE(result.pc);
  // One setting can fill two fields: paf_enforced_return_policies also appears as
  // poe_enforced_return_policies, and `evaluated: true` lists the breakglass policy a second time
  // as still evaluated. The ramp-up mode precedes the configured rollout mode here, although its
  // change was recorded later.
  EXPECT_EQ(WithoutSetterHashes(*result.pc),
            "ddt { } prequest { origin_associated_product_id: 5 poe_enforced_return_policies: DMA52 processing_purpose: PRODUCT_PERSONALIZATION "
            "dma52_cross_use_offered_together: true dma52_processing_type: PROCESSING_TYPE_COPY ads_processing_purpose: "
            "DATA_USAGE_1 request_policy_rollout_enforcement_mode: DMA52_EXPLICIT_OPT_IN "
            "request_policy_rollout_enforcement_mode: DMA52_OPT_OUT policies_breakglass: OPT_IN_PURPOSE_CONSENT "
            R"(bitfield_value: "\000\020" bitfield_set: "\000\020" )"
            "policies_breakglass_still_evaluated: OPT_IN_PURPOSE_CONSENT paf_enforced_return_policies: DMA52 "
            "semantic_purpose: SEMANTIC_PURPOSE_ORGANIC_PERSONALIZATION deferred_semantic_purposes: "
            "SEMANTIC_PURPOSE_SERVICE_DELIVERY privacy_attributes_setter { ostrel_run_uid: 11 } }");
}

}  // namespace
}  // namespace privacy::privacycontext
