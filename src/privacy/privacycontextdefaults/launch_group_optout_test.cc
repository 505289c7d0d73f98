/*
 * Runs the opt-out decision against the built-in launch-group mappings, with configurations and
 * role defaults written as text messages. One table holds the cases that append modes and several
 * reasons to refuse; a separate test covers the state without mappings. Each table row checks the
 * returned flag and the complete resulting message, so a refusal that still altered the
 * configuration would fail.
 */
#include "privacy/privacycontextdefaults/launch_group_optout.h"

#include <gtest/gtest.h>

#include "privacy/rolloutsignalmapping/rolloutsignalmapping.h"
#include "privacy/testing/text_message.h"

namespace privacy::privacycontextdefaults {
namespace {

using privacy::context::PrivacyContextDefaultConfig;
using privacy::rollouts::LaunchGroup;
using PP = ptoken::ProcessingPurpose;

// The mappings are process-wide state, so they are loaded before each test and reset after it.
// Without the reset, a later test in the same process would start with the mappings this one left
// behind.
class LaunchGroupOptoutTest : public ::testing::Test {
 protected:
  void SetUp() override { rolloutsignalmapping::LoadBuiltinMappings(); }
  void TearDown() override { rolloutsignalmapping::ResetMappingsForTest(); }
};

TEST_F(LaunchGroupOptoutTest, OptsOutOfTheFilteringOfAGroupTheRoleDefaultNames) {
  constexpr const char* kOptsOutOfGroup1 = "conditional_opt_out_of_launch_group: OPT_IN_PURPOSE_CONSENT_WAVE1";
  // Two rows need a closer look. In "appends after other modes" the two modes already present
  // belong to neither of the group's lists, so they do not block the opt-out; they keep their
  // places and the two filtering modes follow, four in all. In "approved purposes decide" the
  // top-level purpose matches, but the approved purposes hold only USER_SUPPORT, and the call
  // refuses.
  const struct {
    const char* name;
    const char* config;
    const char* role_default;
    PP::Purpose purpose;
    LaunchGroup::Enum group;
    const char* want;  // null: no change
  } cases[] = {
      {"opts out", "processing_purpose: PRODUCT_PERSONALIZATION", kOptsOutOfGroup1, PP::PRODUCT_PERSONALIZATION,
       LaunchGroup::OPT_IN_PURPOSE_CONSENT_WAVE1,
       "processing_purpose: PRODUCT_PERSONALIZATION request_policy_rollout_enforcement_mode: "
       "[OPT_IN_PURPOSE_CONSENT_OPT_OUT_FILTERING, OPT_IN_PURPOSE_CONSENT_V3_OPT_OUT_FILTERING] "
       "request_policy_rollout_enforcement_mode_source: INTRINSIC"},
      {"appends after other modes", "approved_processing_purposes { processing_purpose: PRODUCT_PERSONALIZATION } "
       "request_policy_rollout_enforcement_mode: [OPT_OUT_ALL_ONGOING_ROLLOUTS, DMA52_OPT_OUT]",
       kOptsOutOfGroup1, PP::PRODUCT_PERSONALIZATION, LaunchGroup::OPT_IN_PURPOSE_CONSENT_WAVE1,
       "approved_processing_purposes { processing_purpose: PRODUCT_PERSONALIZATION } "
       "request_policy_rollout_enforcement_mode: [OPT_OUT_ALL_ONGOING_ROLLOUTS, DMA52_OPT_OUT, "
       "OPT_IN_PURPOSE_CONSENT_OPT_OUT_FILTERING, OPT_IN_PURPOSE_CONSENT_V3_OPT_OUT_FILTERING] "
       "request_policy_rollout_enforcement_mode_source: INTRINSIC"},
      {"an opt-in mode of the group is there",
       "processing_purpose: PRODUCT_PERSONALIZATION request_policy_rollout_enforcement_mode: "
       "OPT_IN_PURPOSE_CONSENT_WAVE1_DISCOVERY_OPT_IN",
       kOptsOutOfGroup1, PP::PRODUCT_PERSONALIZATION, LaunchGroup::OPT_IN_PURPOSE_CONSENT_WAVE1, nullptr},
      {"an opt-out mode of the group is there",
       "processing_purpose: PRODUCT_PERSONALIZATION request_policy_rollout_enforcement_mode: OPT_IN_PURPOSE_CONSENT_V3_OPT_OUT",
       kOptsOutOfGroup1, PP::PRODUCT_PERSONALIZATION, LaunchGroup::OPT_IN_PURPOSE_CONSENT_WAVE1, nullptr},
      {"no such purpose", "processing_purpose: PROVISION_OF_SERVICE", kOptsOutOfGroup1,
       PP::PRODUCT_PERSONALIZATION, LaunchGroup::OPT_IN_PURPOSE_CONSENT_WAVE1, nullptr},
      {"approved purposes decide", "processing_purpose: PRODUCT_PERSONALIZATION "
       "approved_processing_purposes { processing_purpose: USER_SUPPORT }",
       kOptsOutOfGroup1, PP::PRODUCT_PERSONALIZATION, LaunchGroup::OPT_IN_PURPOSE_CONSENT_WAVE1, nullptr},
      {"the role default names another group", "processing_purpose: PRODUCT_PERSONALIZATION",
       "conditional_opt_out_of_launch_group: POSI_WAVE1", PP::PRODUCT_PERSONALIZATION,
       LaunchGroup::OPT_IN_PURPOSE_CONSENT_WAVE1, nullptr},
      {"POSI", "processing_purpose: PROVISION_OF_SERVICE_INFRASTRUCTURE",
       "conditional_opt_out_of_launch_group: POSI_WAVE1", PP::PROVISION_OF_SERVICE_INFRASTRUCTURE,
       LaunchGroup::POSI_WAVE1,
       "processing_purpose: PROVISION_OF_SERVICE_INFRASTRUCTURE request_policy_rollout_enforcement_mode: "
       "POSI_ENFORCEMENT_OPT_OUT_FILTERING request_policy_rollout_enforcement_mode_source: INTRINSIC"},
  };
  for (const auto& c : cases) {
    // Parsed anew for each row, because the call edits the message in place.
    auto config = *testing::MessageFromText<PrivacyContextDefaultConfig>(c.config);
    const bool changed =
        PotentiallySetLaunchGroupOptout(c.purpose, c.group, *testing::MessageFromText<ostrel::DataProtectionAttributes>(c.role_default), config);
    EXPECT_EQ(changed, c.want != nullptr) << c.name;
    // For a refused row the wanted text is the input itself, which proves that nothing was
    // changed. The wanted text goes through CanonicalText first, so the table can use list
    // notation and its own spacing.
    EXPECT_EQ(config.ShortDebugString(),
              testing::CanonicalText<PrivacyContextDefaultConfig>(c.want != nullptr ? c.want : c.config))
        << c.name;
  }
}

TEST_F(LaunchGroupOptoutTest, WithoutMappingsNothingIsSet) {
  // Undoes the load done by SetUp, so the lookups of the group's modes come back empty. The
  // purpose and the role default both match here, which leaves the absent modes as the only reason
  // to refuse.
  rolloutsignalmapping::ResetMappingsForTest();
  auto config = *testing::MessageFromText<PrivacyContextDefaultConfig>("processing_purpose: PRODUCT_PERSONALIZATION");
  EXPECT_FALSE(PotentiallySetLaunchGroupOptout(
      PP::PRODUCT_PERSONALIZATION, LaunchGroup::OPT_IN_PURPOSE_CONSENT_WAVE1,
      *testing::MessageFromText<ostrel::DataProtectionAttributes>("conditional_opt_out_of_launch_group: OPT_IN_PURPOSE_CONSENT_WAVE1"),
      config));
  EXPECT_EQ(config.request_policy_rollout_enforcement_mode_size(), 0);
}

}  // namespace
}  // namespace privacy::privacycontextdefaults
