/*
 * Tests how break-glass entries are validated, reduced to one per policy, and turned into a
 * rebuilt configuration plus a queue of justifications. Inputs and expected results are written as
 * protobuf text and compared in printed form, so the order of the entries counts. The
 * justification queue outlives a single call and is shared between tests, so the tests that fill
 * it run under a fixture that empties it.
 */
#include "privacy/privacycontextdefaults/breakglass.h"

#include <string>

#include <gtest/gtest.h>

#include "base/testutil/log_capture.h"
#include "host/deployment/deployment.h"
#include "privacy/testing/text_message.h"

namespace privacy::privacycontextdefaults {
namespace {

using google::protobuf::RepeatedPtrField;
using ostrel::DataProtectionAttributes;

// Returned by value because the message the list is read from is a temporary that dies at the end
// of the statement.
RepeatedPtrField<privacy::context::PolicyBreakglass> BreakglassEntries(const char* text) {
  return testing::MessageFromText<PrivacyContextDefaultConfig>(text)->policies_breakglass();
}

// Puts the bare list back into a configuration, so that it prints in the same form as the expected
// text.
std::string BreakglassText(const RepeatedPtrField<privacy::context::PolicyBreakglass>& entries) {
  PrivacyContextDefaultConfig config;
  *config.mutable_policies_breakglass() = entries;
  return config.ShortDebugString();
}

TEST(ValidateDataProtectionAttributes, RejectsTheFirstMalformedReason) {
  EXPECT_FALSE(ValidateDataProtectionAttributes(DataProtectionAttributes()));
  // Well-formed reasons pass, and so does an entry with no reasons at all.
  EXPECT_FALSE(ValidateDataProtectionAttributes(*testing::MessageFromText<DataProtectionAttributes>(
      "policies_breakglass { policy: DMA52 reasons { break_glass: 'outage' } reasons { issue_id: 3 } } "
      "policies_breakglass { policy: CSD_DATA_SHARING }")));
  // The first entry is fine and the second has issue_id 0, below the limit of 1. The third has an
  // empty reason, but the message speaks of the value 0, so checking stops at the second.
  const base::Error err = ValidateDataProtectionAttributes(*testing::MessageFromText<DataProtectionAttributes>(
      "policies_breakglass { policy: DMA52 reasons { break_glass: 'outage' } } "
      "policies_breakglass { policy: CSD_DATA_SHARING reasons { issue_id: 0 } } "
      "policies_breakglass { policy: CSD_DATA_SHARING reasons { } }"));
  EXPECT_EQ(err.message(), "Invalid breakglass reasons (see " + host::deployment::Get().privacy_defaults_document +
                               "), error: value 0 < lower limit 1");
  // The cause keeps the bare reason, without the text that points to the document.
  EXPECT_EQ(err.cause().message(), "value 0 < lower limit 1");
}

TEST(DedupPolicyBreakglass, KeepsOnePerPolicyPreferringAnEvaluatedOne) {
  // In the first case the evaluated entry, issue 2, displaces issue 1 and is not displaced by the
  // unevaluated issue 3. In the third both are evaluated, so the earlier one stays.
  const struct {
    const char* entries;
    const char* want;
  } cases[] = {
      {"policies_breakglass { policy: DMA52 evaluated: false reasons { issue_id: 1 } } "
       "policies_breakglass { policy: DMA52 evaluated: true reasons { issue_id: 2 } } "
       "policies_breakglass { policy: DMA52 evaluated: false reasons { issue_id: 3 } }",
       "policies_breakglass { policy: DMA52 evaluated: true reasons { issue_id: 2 } }"},
      {"policies_breakglass { policy: OPT_IN_PURPOSE_CONSENT } policies_breakglass { policy: DMA52 }",
       "policies_breakglass { policy: OPT_IN_PURPOSE_CONSENT } policies_breakglass { policy: DMA52 }"},
      {"policies_breakglass { policy: DMA52 evaluated: true reasons { issue_id: 1 } } "
       "policies_breakglass { policy: DMA52 evaluated: true reasons { issue_id: 2 } }",
       "policies_breakglass { policy: DMA52 evaluated: true reasons { issue_id: 1 } }"},
      // No policy counts as policy 0.
      {"policies_breakglass { evaluated: false } policies_breakglass { policy: LOGICAL_POLICY_UNSPECIFIED evaluated: true }",
       "policies_breakglass { policy: LOGICAL_POLICY_UNSPECIFIED evaluated: true }"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BreakglassText(DedupPolicyBreakglass(BreakglassEntries(c.entries))),
              testing::CanonicalText<PrivacyContextDefaultConfig>(c.want))
        << c.entries;
  }
}

class BreakglassRebuildTest : public ::testing::Test {
 protected:
  // Queued justifications would otherwise show up in the counts of the next test.
  void TearDown() override { ClearKestrumQueue(); }
};

TEST_F(BreakglassRebuildTest, KeepsAndQueuesTheWellFormedEntries) {
  // Stale state on purpose: neither this queued justification nor the POSI_ENFORCEMENT entry below
  // may survive the rebuild.
  ExportBreakglassJustifications(ptoken::LogicalPolicy::LOGICAL_POLICY_2, {}, false);
  auto config = *testing::MessageFromText<PrivacyContextDefaultConfig>(
      "policies_breakglass { policy: POSI_ENFORCEMENT } policies_breakglass_source: INTRINSIC");
  base::testutil::LogCapture log;
  // Of the six entries, the second fails on issue_id 0, and the third and fourth name no real
  // policy. The first, fifth and sixth remain.
  RebuildPoliciesBreakglass(
      BreakglassEntries("policies_breakglass { policy: DMA52 reasons { break_glass: 'outage' } reasons { issue_id: 7 } } "
                        "policies_breakglass { policy: OPT_IN_PURPOSE_CONSENT reasons { issue_id: 0 } } "
                        "policies_breakglass { reasons { issue_id: 8 } } "
                        "policies_breakglass { policy: LOGICAL_POLICY_UNSPECIFIED } "
                        "policies_breakglass { policy: CSD_DATA_SHARING evaluated: true } "
                        "policies_breakglass { policy: DMA52 evaluated: true reasons { external_reason: 'x' } }"),
      PrivacyContextDefaultConfig::ENV_ROLE_DEFAULT, config);

  // The evaluated DMA52 entry takes the place of the earlier one, so it still comes before
  // CSD_DATA_SHARING.
  EXPECT_EQ(config.ShortDebugString(),
            testing::CanonicalText<PrivacyContextDefaultConfig>(
                "policies_breakglass { policy: DMA52 evaluated: true reasons { external_reason: 'x' } } "
                "policies_breakglass { policy: CSD_DATA_SHARING evaluated: true } "
                "policies_breakglass_source: ENV_ROLE_DEFAULT"));
  const auto queued = GetJustifications();
  // The queue holds the entries from before deduplication: both DMA52 ones and CSD_DATA_SHARING,
  // in input order.
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0].policy, ptoken::LogicalPolicy::DMA52);
  ASSERT_EQ(queued[0].formatted_justification.size(), 2u);
  // The justification carries the kind of reason, not its text 'outage'; an issue also carries its
  // number.
  EXPECT_EQ(queued[0].formatted_justification[0].formatted_justification, "break_glass");
  EXPECT_EQ(queued[0].formatted_justification[1].formatted_justification, "issue/7");
  EXPECT_FALSE(queued[0].evaluated);
  EXPECT_EQ(queued[1].policy, ptoken::LogicalPolicy::CSD_DATA_SHARING);
  EXPECT_TRUE(queued[1].formatted_justification.empty());
  EXPECT_TRUE(queued[2].evaluated);

  const auto lines = log.lines();
  // One warning for three dropped entries: those without a policy are left out silently.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0][0], 'W');
  EXPECT_NE(lines[0].find("] Invalid breakglass reason: [{issue_id: 0}], error: value 0 < lower limit 1"), std::string::npos)
      << lines[0];
}

TEST_F(BreakglassRebuildTest, AListOfJustificationsOutlivesTheQueue) {
  ExportBreakglassJustifications(ptoken::LogicalPolicy::DMA52, {{"issue/1", true}}, true);
  // A copy of the queue, which the clearing and the new export below must not change.
  const auto before = GetJustifications();
  ClearKestrumQueue();
  ExportBreakglassJustifications(ptoken::LogicalPolicy::CSD_DATA_SHARING, {}, false);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].policy, ptoken::LogicalPolicy::DMA52);
  EXPECT_EQ(before[0].formatted_justification[0].formatted_justification, "issue/1");
  // One, not two: the clearing did remove the first justification from the queue itself.
  EXPECT_EQ(GetJustifications().size(), 1u);
}

}  // namespace
}  // namespace privacy::privacycontextdefaults
