/*
 * Checks the three appliers by running each over tables of cases: a working configuration and a
 * source record go in as protobuf text, and the whole resulting configuration is compared as text.
 * A shared template does the parsing, applying and comparing, so a table row holds only data. What
 * a table cannot express, namely the environment variable, the product id hook and the break-glass
 * queue, has a test with handwritten steps. The launch-group mappings and the break-glass queue
 * are shared by the whole process, so the fixture loads the mappings before each test and resets
 * both afterwards.
 */
#include "privacy/privacycontextdefaults/appliers.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/fingerprint2011/fingerprint2011.h"
#include "cloud/testing/scoped_env.h"
#include "privacy/privacycontextdefaults/breakglass.h"
#include "privacy/privacycontextdefaults/setters.h"
#include "privacy/privacycontextdefaultsinternal/privacycontextdefaultsinternal.h"
#include "privacy/rolloutsignalmapping/rolloutsignalmapping.h"
#include "privacy/testing/text_message.h"

namespace privacy::privacycontextdefaults {
namespace {

using privacy::context::PrivacyContextPortability;
using privacy::data_governance::attributes::ProcessingDefaultsAnnotationsOverlay;
using ::privacy::testing::CanonicalText;
using ::privacy::testing::MessageFromText;

// Every test here uses this fixture, including those whose applier may not need the mappings, so
// that no result depends on which tests ran before or on the order in which they run.
class DefaultAppliersTest : public ::testing::Test {
 protected:
  // The mappings must be in place before the first applier call, because the launch groups named
  // in a record's rollout signals are turned into enforcement modes through them. The row with
  // CSD_WAVE1 and DMA52_WAVE3 relies on this for its modes 23 and 46.
  void SetUp() override { rolloutsignalmapping::LoadBuiltinMappings(); }
  // Undoes the process-wide effects of a test. Configurations are locals and need no cleanup, but
  // mappings and queued justifications would otherwise outlive the test that made them.
  void TearDown() override {
    rolloutsignalmapping::ResetMappingsForTest();
    ClearKestrumQueue();
  }
};

// One row of a table. The texts are C strings, so an escaped byte is written with a doubled
// backslash, as in '\\000': the protobuf text parser then turns it into a byte. With a single
// backslash the literal would hold a real zero byte, and the text would end there.
struct ApplierCase {
  const char* name;
  const char* before;  // the working configuration
  const char* record;
  Source source;
  // The complete configuration expected afterwards, not just the changes. Fields of `before` that
  // survive must be repeated here, and an empty text means that no value and no source field was
  // written.
  const char* want;
};

// Runs each row on its own configuration, so rows do not build on each other and can be added or
// reordered freely. Record appears in no parameter and has to be named at the call, while Apply is
// deduced from the function passed in. The applier must take the record, the source and the
// configuration in that order.
template <class Record, class Apply>
void RunApplierCases(const std::vector<ApplierCase>& cases, Apply apply) {
  for (const auto& c : cases) {
    auto config = *MessageFromText<PrivacyContextDefaultConfig>(c.before);
    apply(*MessageFromText<Record>(c.record), c.source, config);
    // The wanted text goes through CanonicalText first, so that rows may use list syntax and enum
    // numbers and still match the ShortDebugString form. Comparing whole messages also catches a
    // field that should have stayed unset, and the order of repeated entries counts. EXPECT lets
    // the remaining rows run after a mismatch, and the row's name tells which one failed.
    EXPECT_EQ(config.ShortDebugString(), CanonicalText<PrivacyContextDefaultConfig>(c.want)) << c.name;
  }
}

// Short names for the sources passed to the appliers. Their relative order matters to the skip
// rows: the role default and the portable context are both below the option, so neither may change
// a configuration whose source is already FLAG_OVERRIDE.
constexpr Source kRole = PrivacyContextDefaultConfig::ENV_ROLE_DEFAULT;
constexpr Source kJob = PrivacyContextDefaultConfig::ENV_JOB_DEFAULT;
constexpr Source kPortable = PrivacyContextDefaultConfig::ENV_PRIVACY_CONTEXT_PORTABILITY;
constexpr Source kOption = PrivacyContextDefaultConfig::FLAG_OVERRIDE;
// Exempt from the comparison with the current source: it applies even when the configuration is
// already DYNAMIC, whereas the role default is skipped when it meets its own value.
constexpr Source kDynamic = PrivacyContextDefaultConfig::DYNAMIC;

// Processing purposes come out sorted, without duplicates or 0, so [7, 3, 7, 0] gives [3, 7]. A
// record with nothing but PROCESSING_PURPOSE_NOTHING empties both purpose lists, yet beside a real
// purpose that value is simply dropped. Approved purposes are grouped in order of first
// appearance: 5 collects the documents 'a' and 'c' and stands before 3, and the entry without a
// purpose is left out. They also displace the plain purpose 1 that was there before. Deferred
// semantic purposes are kept only beside the semantic purpose for deferred enforcement.
TEST_F(DefaultAppliersTest, DataProtectionAttributes) {
  // Enforcement modes depend on removal coming before appending: with [3, 4] present, the opt-outs
  // remove 3 and then append 3 and 10, giving [4, 3, 10], while the filtering opt-outs remove 4
  // and append 24 and 17. For post-access filtering, an approval id of 4 puts in policy 1, and an
  // id of 0 or -1 takes out one 87, so [87, 5, 87] leaves [5, 87]. A false manual-access flag
  // clears its bit in both bitfields. DATA_USAGE_NONE and the conditional opt-outs write their own
  // source field but leave the overall source alone.
  RunApplierCases<ostrel::DataProtectionAttributes>(
      {
          {"nothing-only purposes clear both lists", "processing_purpose: 3 approved_processing_purposes { processing_purpose: 5 }",
           "processing_purpose: PROCESSING_PURPOSE_NOTHING", kRole, "source: ENV_ROLE_DEFAULT processing_purpose_source: ENV_ROLE_DEFAULT"},
          {"nothing beside a purpose is dropped", "", "processing_purpose: [PROCESSING_PURPOSE_NOTHING, USER_SUPPORT]", kRole,
           "source: ENV_ROLE_DEFAULT processing_purpose: USER_SUPPORT processing_purpose_source: ENV_ROLE_DEFAULT"},
          {"purposes are normalised", "", "processing_purpose: [7, 3, 7, 0]", kRole,
           "source: ENV_ROLE_DEFAULT processing_purpose: [3, 7] processing_purpose_source: ENV_ROLE_DEFAULT"},
          {"approved purposes merge their documents", "processing_purpose: 1",
           "approved_attributes { processing_purpose: 5 approval { document: 'a' } } "
           "approved_attributes { processing_purpose: 3 approval { document: 'b' } } "
           "approved_attributes { processing_purpose: 5 approval { document: 'c' } } "
           "approved_attributes { approval { document: 'no purpose' } }",
           kRole,
           "source: ENV_ROLE_DEFAULT processing_purpose_source: ENV_ROLE_DEFAULT "
           "approved_processing_purposes { processing_purpose: 5 approval { document: ['a', 'c'] } } "
           "approved_processing_purposes { processing_purpose: 3 approval { document: 'b' } }"},
          {"a shared purpose without an approval gets one", "",
           "approved_attributes { processing_purpose: 5 } approved_attributes { processing_purpose: 5 approval { document: 'c' } }",
           kRole,
           "source: ENV_ROLE_DEFAULT processing_purpose_source: ENV_ROLE_DEFAULT "
           "approved_processing_purposes { processing_purpose: 5 approval { document: 'c' } }"},
          {"ads none records its source and changes nothing", "ads_processing_purpose: DATA_USAGE_4",
           "ads_processing_purpose: DATA_USAGE_NONE", kRole,
           "ads_processing_purpose: DATA_USAGE_4 ads_processing_purpose_source: ENV_ROLE_DEFAULT"},
          {"opt-outs drop mode 3 first", "request_policy_rollout_enforcement_mode: [3, 4]",
           "request_policy_enforcement_optout: [DMA52, OPT_IN_PURPOSE_CONSENT, LOGICAL_POLICY_2]", kRole,
           "source: ENV_ROLE_DEFAULT request_policy_rollout_enforcement_mode: [4, 3, 10] "
           "request_policy_rollout_enforcement_mode_source: ENV_ROLE_DEFAULT"},
          {"filtering opt-outs drop mode 4 first", "request_policy_rollout_enforcement_mode: [3, 4]",
           "request_policy_enforcement_optout_from_filtering: [CSD_DATA_SHARING, POSI_ENFORCEMENT]", kRole,
           "source: ENV_ROLE_DEFAULT request_policy_rollout_enforcement_mode: [3, 24, 17] "
           "request_policy_rollout_enforcement_mode_source: ENV_ROLE_DEFAULT"},
          {"discovery opt-ins, rampup and enforcement", "",
           "request_policy_enforcement_discovery_opt_in: [CSD_DATA_SHARING, DMA52] request_policy_global_rampup: [DMA52, "
           "LOGICAL_POLICY_2] request_policy_enforcement: [DMA52, DMA52]",
           kRole,
           "source: ENV_ROLE_DEFAULT request_policy_rollout_enforcement_mode: [5, 2] "
           "request_policy_rollout_enforcement_mode_source: ENV_ROLE_DEFAULT request_policy_global_rampup: 1 "
           "request_policy_global_rampup_source: ENV_ROLE_DEFAULT request_policy_enforcement: DMA52 "
           "request_policy_enforcement_source: ENV_ROLE_DEFAULT"},
          {"upcoming policies, even when the switch is false", "",
           "enforce_upcoming_policies_nonprod: DMA52 enforce_all_upcoming_policies_nonprod: false "
           "enforce_wave3_dma52_prod_early: false enforce_wave3_dma52_prod: true opt_out_all_ongoing_rollouts: true",
           kRole,
           "source: ENV_ROLE_DEFAULT request_policy_rollout_enforcement_mode: [2, 6, 27, 21, 44, 8, 25] "
           "request_policy_rollout_enforcement_mode_source: ENV_ROLE_DEFAULT"},
          {"rollout signals, an unsupported one skipped", "",
           "rollout_signals { launch_group: CSD_WAVE1 mode: OPT_OUT } rollout_signals { launch_group: DMA52_WAVE3 "
           "mode: HARD_ENFORCEMENT_OPT_IN }",
           kRole,
           "source: ENV_ROLE_DEFAULT request_policy_rollout_enforcement_mode: [23, 46] "
           "request_policy_rollout_enforcement_mode_source: ENV_ROLE_DEFAULT"},
          {"post-access filtering approved", "paf_enforced_return_policies: [87, 5]",
           "dma52_post_access_filtering_approval_id: 4 csd_post_access_filtering_approval_id: 0", kRole,
           "source: ENV_ROLE_DEFAULT paf_enforced_return_policies: [1, 5] paf_enforced_return_policies_source: "
           "ENV_ROLE_DEFAULT"},
          {"post-access filtering withdrawn removes one occurrence", "paf_enforced_return_policies: [87, 5, 87]",
           "csd_post_access_filtering_approval_id: -1", kRole,
           "source: ENV_ROLE_DEFAULT paf_enforced_return_policies: [5, 87] paf_enforced_return_policies_source: "
           "ENV_ROLE_DEFAULT"},
          {"bits, semantic purposes, dark launches", "bitfield_set: '\\000\\000\\040' bitfield_value: '\\000\\000\\040' "
           "deferred_semantic_purposes: 3 deferred_semantic_purposes_source: INTRINSIC",
           "is_ads_associated: true is_limited_manual_access: false is_hwnx_infra: true "
           "semantic_purpose: SEMANTIC_PURPOSE_OFFLINE_PROCESSING_WITH_DEFERRED_ENFORCEMENT deferred_semantic_purposes: "
           "[SEMANTIC_PURPOSE_USER_SUPPORT] dark_launch_defaults { evaluation_id: 9 default_product_id: 67108864 } "
           "csd_cross_use_offered_together: false dma52_processing_type: PROCESSING_TYPE_COPY",
           kRole,
           "source: ENV_ROLE_DEFAULT bitfield_set: '\\000\\020\\020' bitfield_value: '\\000\\020\\020' "
           "bitfield_set_source: ENV_ROLE_DEFAULT bitfield_value_source: ENV_ROLE_DEFAULT "
           "semantic_purpose: SEMANTIC_PURPOSE_OFFLINE_PROCESSING_WITH_DEFERRED_ENFORCEMENT semantic_purpose_source: "
           "ENV_ROLE_DEFAULT deferred_semantic_purposes: SEMANTIC_PURPOSE_USER_SUPPORT deferred_semantic_purposes_source: "
           "ENV_ROLE_DEFAULT dark_launch_defaults { evaluation_id: 9 default_product_id: 67108864 } "
           "dark_launch_defaults_source: ENV_ROLE_DEFAULT consent_for_sensitive_data_cross_use_offered_together: false "
           "consent_for_sensitive_data_cross_use_offered_together_source: ENV_ROLE_DEFAULT dma52_processing_type: "
           "PROCESSING_TYPE_COPY dma52_processing_type_source: ENV_ROLE_DEFAULT"},
          {"another semantic purpose drops the deferred ones", "deferred_semantic_purposes: 3 deferred_semantic_purposes_source: "
           "INTRINSIC",
           "semantic_purpose: SEMANTIC_PURPOSE_USER_SUPPORT deferred_semantic_purposes: [SEMANTIC_PURPOSE_USER_SUPPORT]", kRole,
           "source: ENV_ROLE_DEFAULT semantic_purpose: SEMANTIC_PURPOSE_USER_SUPPORT semantic_purpose_source: ENV_ROLE_DEFAULT"},
          {"conditional opt-outs are no change", "",
           "conditional_opt_out_of_launch_group: [POSI_WAVE1, OPT_IN_PURPOSE_CONSENT_WAVE1, POSI_WAVE1]", kRole,
           "conditional_opt_out_of_launch_group: [OPT_IN_PURPOSE_CONSENT_WAVE1, POSI_WAVE1] "
           "conditional_opt_out_of_launch_group_source: ENV_ROLE_DEFAULT"},
          {"a lower source is skipped", "source: FLAG_OVERRIDE", "default_product_id: 67108864", kRole, "source: FLAG_OVERRIDE"},
          {"an equal source is skipped", "source: ENV_ROLE_DEFAULT", "default_product_id: 67108864", kRole,
           "source: ENV_ROLE_DEFAULT"},
          {"a dynamic source never is", "source: DYNAMIC", "default_product_id: 67108864", kDynamic,
           "source: DYNAMIC origin_product_id: 67108864 origin_product_id_source: DYNAMIC"},
          {"the option after the role default", "source: ENV_ROLE_DEFAULT origin_product_id: 1", "default_product_id: 67108864",
           kOption, "source: FLAG_OVERRIDE origin_product_id: 67108864 origin_product_id_source: FLAG_OVERRIDE"},
      },
      SetDefaultsFromDataProtectionAttributes);
}

// Holds three independent parts, each with configurations of its own. They are written out by hand
// because their input or their result lies partly outside the record and the configuration.
TEST_F(DefaultAppliersTest, DataProtectionAttributesFromTheEnvironmentAndHooks) {
  // The run uid: below 1 is 0, recorded all the same.
  for (const auto& [uid, want] : {std::pair<const char*, int>{"-5", 0}, {"42", 42}, {"4x", 0}, {"", 0}}) {
    // Set anew in each pass, and scoped to it, so one value cannot reach the next pass. "4x" shows
    // that the whole text must be a number: it yields 0 and not the leading 4. An empty variable
    // yields 0 as well.
    cloud::testing::ScopedEnv env("OSTREL_JOB_UID", uid);
    PrivacyContextDefaultConfig config;
    SetDefaultsFromDataProtectionAttributes(*MessageFromText<ostrel::DataProtectionAttributes>("ostrel_run_uid_enabled: true"),
                                            kRole, config);
    // The uid's source is kept in execution_id_source, whose name does not follow that of the
    // value field. The overall source is set even for a uid of 0, so a malformed variable still
    // counts as a change.
    EXPECT_EQ(config.ShortDebugString(),
              CanonicalText<PrivacyContextDefaultConfig>(
                  ("source: ENV_ROLE_DEFAULT ostrel_run_uid: " + std::to_string(want) + " execution_id_source: ENV_ROLE_DEFAULT")
                      .c_str()))
        << uid;
  }

  // The pipeline's hash is the low half of the fingerprint; the hook sees each product id set.
  std::vector<std::pair<std::int32_t, Source>> hooked;
  // The hook is installed before the applier runs because it is called while the product id is
  // being set. It captures `hooked` by reference, which ties its use to the lifetime of this
  // test's local vector.
  privacycontextdefaultsinternal::SetOriginProductIDHook([&](std::int32_t id, Source source) { hooked.emplace_back(id, source); });
  PrivacyContextDefaultConfig config;
  SetDefaultsFromDataProtectionAttributes(
      *MessageFromText<ostrel::DataProtectionAttributes>("default_product_id: 67108864 source_pipeline_hokl: 'pipeline://x'"),
      kRole, config);
  // Removed before the test ends: a product id set by a later test would otherwise call a lambda
  // whose captured vector no longer exists.
  privacycontextdefaultsinternal::SetOriginProductIDHook(nullptr);
  EXPECT_EQ(config.source_pipeline_hokl_hash(),
            static_cast<std::uint32_t>(base::fingerprint2011::Hash(base::AsBytes("pipeline://x"))));
  // Comparing the whole vector checks that the hook ran exactly once, with the product id and the
  // source that were passed to the applier.
  EXPECT_EQ(hooked, (std::vector<std::pair<std::int32_t, Source>>{{67108864, kRole}}));

  // Break-glass entries go through the reasons check and the export queue.
  PrivacyContextDefaultConfig breakglass;
  // The two entries differ in their reasons. An issue_id of 0 fails the check, so the DMA52 entry
  // is left out, while the CSD_DATA_SHARING entry has no reasons at all and passes, since an empty
  // list is well-formed.
  SetDefaultsFromDataProtectionAttributes(
      *MessageFromText<ostrel::DataProtectionAttributes>(
          "policies_breakglass { policy: DMA52 reasons { issue_id: 0 } } policies_breakglass { policy: CSD_DATA_SHARING }"),
      kRole, breakglass);
  EXPECT_EQ(breakglass.ShortDebugString(), CanonicalText<PrivacyContextDefaultConfig>(
                                               "source: ENV_ROLE_DEFAULT policies_breakglass { policy: CSD_DATA_SHARING } "
                                               "policies_breakglass_source: ENV_ROLE_DEFAULT"));
  // A rejected entry must not reach the queue either, so one element remains for the two entries
  // of the record. The count is exact because a rebuild empties the queue before it adds anything.
  EXPECT_EQ(GetJustifications().size(), 1u);
}

// With no check of the current source, ENV_JOB_DEFAULT here replaces an overall source of
// FLAG_OVERRIDE. Purposes and ads usages are gathered from all processing_purpose entries,
// including one that names only a usage: USER_SUPPORT and TRUST_SAFETY become 5 and 12, and the
// usages 3 and 1 come out in ascending order. A cross-use YES followed by a NO ends as false.
TEST_F(DefaultAppliersTest, Annotations) {
  // In the filtering row the consent YES adds 87 and the NO under digital_markets_act removes 1,
  // so [1] becomes [87]. UNDEFINED does neither and leaves even the source fields unset. Among
  // processing types the unspecified one is passed over, COPY is taken, and ML_INFERENCE after it
  // has no effect. A location must be unambiguous: 'eu' given twice still counts as EU, but 'eu'
  // with 'us' sets nothing.
  RunApplierCases<ProcessingDefaultsAnnotationsOverlay>(
      {
          {"applied over a higher source", "source: FLAG_OVERRIDE",
           "process { product_association { default_product_id: 67108864 } }", kJob,
           "source: ENV_JOB_DEFAULT origin_product_id: 67108864 origin_product_id_source: ENV_JOB_DEFAULT"},
          {"purposes and ads usages of every entry", "",
           "process { processing_purpose { purpose: USER_SUPPORT ads_processing_purpose: [DATA_USAGE_3] "
           "cross_use_offered_together: YES } processing_purpose { ads_processing_purpose: [DATA_USAGE_1] "
           "cross_use_offered_together: NO } processing_purpose { purpose: TRUST_SAFETY } }",
           kJob,
           "source: ENV_JOB_DEFAULT processing_purpose: [5, 12] processing_purpose_source: ENV_JOB_DEFAULT "
           "ads_processing_purpose: [DATA_USAGE_1, DATA_USAGE_3] ads_processing_purpose_source: ENV_JOB_DEFAULT "
           "dma52_cross_use_offered_together: false dma52_cross_use_offered_together_source: ENV_JOB_DEFAULT"},
          {"post-access filtering", "paf_enforced_return_policies: [1]",
           "process { custom { consent_for_sensitive_data { has_post_access_filtering: YES cross_use_offered_together: true } "
           "digital_markets_act { has_post_access_filtering: NO } } }",
           kJob,
           "source: ENV_JOB_DEFAULT paf_enforced_return_policies: [87] paf_enforced_return_policies_source: ENV_JOB_DEFAULT "
           "consent_for_sensitive_data_cross_use_offered_together: true "
           "consent_for_sensitive_data_cross_use_offered_together_source: ENV_JOB_DEFAULT"},
          {"undefined filtering changes nothing", "",
           "process { custom { digital_markets_act { has_post_access_filtering: UNDEFINED } } }", kJob, ""},
          {"the first processing type that maps", "",
           "process { processing_type: [PROCESSING_TYPE_UNSPECIFIED, PROCESSING_TYPE_COPY, PROCESSING_TYPE_ML_INFERENCE] }", kJob,
           "source: ENV_JOB_DEFAULT dma52_processing_type: PROCESSING_TYPE_COPY dma52_processing_type_source: ENV_JOB_DEFAULT"},
          {"location and bits", "",
           "data { custom { residency { intended_data_locations: 'eu' } residency { intended_data_locations: 'eu' } } } "
           "process { is_limited_manual_access: true custom { cloud { is_hwnx_infra: false } } }",
           kJob,
           "source: ENV_JOB_DEFAULT origin_logical_cloud_location: EU origin_logical_location_source: ENV_JOB_DEFAULT "
           "bitfield_set: '\\000\\000\\040' bitfield_value: '\\000\\000\\040' bitfield_set_source: ENV_JOB_DEFAULT "
           "bitfield_value_source: ENV_JOB_DEFAULT"},
          {"an unknown location is skipped", "",
           "data { custom { residency { intended_data_locations: 'atlantis' } } }", kJob, ""},
          {"two locations name none", "",
           "data { custom { residency { intended_data_locations: ['eu', 'us'] } } }", kJob, ""},
      },
      SetDefaultsFromAnnotations);
}

// What a false value means differs by field. Cross use and guest mode are recorded when false, but
// origin_is_end_user and tobrix_autoplay_embedded_playback count only when true, so their false
// row wants an empty text. For cuot_policies_bitset bit 0 decides: 3 is binary 11 and sets the
// consent field to true, while 2 is binary 10 and writes nothing, not even false.
TEST_F(DefaultAppliersTest, PrivacyContextPortability) {
  // In the modes row the 5 already present stays first and repeated modes are added once, giving
  // [5, 2, 3]; the same record also fills the global rampup and enforcement fields. In the
  // break-glass row the earlier POSI_ENFORCEMENT entry is replaced and the unspecified policy
  // dropped. DMA52, named in both lists, becomes a single entry with `evaluated` true, and
  // CSD_DATA_SHARING gets an entry although only the second list names it. Bitfields are not
  // merged bit by bit: two old bytes give way to one byte and an empty value.
  RunApplierCases<PrivacyContextPortability>(
      {
          {"product id", "", "origin_associated_product_id: 67108864", kPortable,
           "source: ENV_PRIVACY_CONTEXT_PORTABILITY origin_product_id: 67108864 origin_product_id_source: "
           "ENV_PRIVACY_CONTEXT_PORTABILITY"},
          {"purposes", "", "processing_purpose: [7, 3, 7]", kPortable,
           "source: ENV_PRIVACY_CONTEXT_PORTABILITY processing_purpose: [3, 7] processing_purpose_source: "
           "ENV_PRIVACY_CONTEXT_PORTABILITY"},
          {"cross use", "", "dma52_cross_use_offered_together: false", kPortable,
           "source: ENV_PRIVACY_CONTEXT_PORTABILITY dma52_cross_use_offered_together: false "
           "dma52_cross_use_offered_together_source: ENV_PRIVACY_CONTEXT_PORTABILITY"},
          {"ads usages", "", "ads_processing_purpose: [DATA_USAGE_2]", kPortable,
           "source: ENV_PRIVACY_CONTEXT_PORTABILITY ads_processing_purpose: DATA_USAGE_2 ads_processing_purpose_source: "
           "ENV_PRIVACY_CONTEXT_PORTABILITY"},
          {"processing type 0 is none", "", "dma52_processing_type: PROCESSING_TYPE_UNSPECIFIED", kPortable, ""},
          {"modes", "request_policy_rollout_enforcement_mode: 5",
           "request_policy_rollout_enforcement_mode: [DMA52_GLOBAL_RAMPUP, DMA52_EXPLICIT_OPT_IN, DMA52_OPT_OUT, "
           "DMA52_OPT_OUT, DMA52_EXPLICIT_OPT_IN]",
           kPortable,
           "source: ENV_PRIVACY_CONTEXT_PORTABILITY request_policy_rollout_enforcement_mode: [5, 2, 3] "
           "request_policy_rollout_enforcement_mode_source: ENV_PRIVACY_CONTEXT_PORTABILITY request_policy_global_rampup: 1 "
           "request_policy_global_rampup_source: ENV_PRIVACY_CONTEXT_PORTABILITY request_policy_enforcement: DMA52 "
           "request_policy_enforcement_source: ENV_PRIVACY_CONTEXT_PORTABILITY"},
          {"break-glass policies", "policies_breakglass { policy: POSI_ENFORCEMENT }",
           "policies_breakglass: [DMA52, LOGICAL_POLICY_UNSPECIFIED] policies_breakglass_still_evaluated: [DMA52, "
           "CSD_DATA_SHARING]",
           kPortable,
           "source: ENV_PRIVACY_CONTEXT_PORTABILITY policies_breakglass { policy: DMA52 evaluated: true } "
           "policies_breakglass { policy: CSD_DATA_SHARING evaluated: true } policies_breakglass_source: "
           "ENV_PRIVACY_CONTEXT_PORTABILITY"},
          {"pipeline hash", "", "privacy_attributes_setter { source_pipeline_hokl: 77 }", kPortable,
           "source: ENV_PRIVACY_CONTEXT_PORTABILITY source_pipeline_hokl_hash: 77 source_pipeline_hokl_hash_source: "
           "ENV_PRIVACY_CONTEXT_PORTABILITY"},
          {"data-governance part", "", "ddt { confidentiality: CONFIDENTIALITY_PUBLIC }", kPortable,
           "source: ENV_PRIVACY_CONTEXT_PORTABILITY ddt_context { confidentiality: CONFIDENTIALITY_PUBLIC } "
           "ddt_context_source: ENV_PRIVACY_CONTEXT_PORTABILITY"},
          {"end user, false is nothing", "", "origin_is_end_user: false tobrix_autoplay_embedded_playback: false", kPortable, ""},
          {"end user and playback", "", "origin_is_end_user: true tobrix_autoplay_embedded_playback: true", kPortable,
           "source: ENV_PRIVACY_CONTEXT_PORTABILITY origin_is_end_user: true origin_is_end_user_source: "
           "ENV_PRIVACY_CONTEXT_PORTABILITY tobrix_autoplay_embedded_playback: true "
           "tobrix_autoplay_embedded_playback_source: ENV_PRIVACY_CONTEXT_PORTABILITY"},
          {"guest mode and player type", "",
           "ordavel_guest_mode_enabled: false tobrix_privacy_enhanced_player_type: TOBRIX_PRIVACY_ENHANCED_PLAYER_TYPE_1",
           kPortable,
           "source: ENV_PRIVACY_CONTEXT_PORTABILITY ordavel_guest_mode_enabled: false ordavel_guest_mode_enabled_source: "
           "ENV_PRIVACY_CONTEXT_PORTABILITY tobrix_privacy_enhanced_player_type: TOBRIX_PRIVACY_ENHANCED_PLAYER_TYPE_1 "
           "tobrix_privacy_enhanced_player_type_source: ENV_PRIVACY_CONTEXT_PORTABILITY"},
          {"bitfields replaced whole", "bitfield_set: '\\377\\377' bitfield_value: '\\377\\377'",
           "bitfield_set: '\\001' bitfield_value: ''", kPortable,
           "source: ENV_PRIVACY_CONTEXT_PORTABILITY bitfield_set: '\\001' bitfield_value: '' bitfield_set_source: "
           "ENV_PRIVACY_CONTEXT_PORTABILITY bitfield_value_source: ENV_PRIVACY_CONTEXT_PORTABILITY"},
          {"semantic purpose", "", "semantic_purpose: SEMANTIC_PURPOSE_USER_SUPPORT", kPortable,
           "source: ENV_PRIVACY_CONTEXT_PORTABILITY semantic_purpose: SEMANTIC_PURPOSE_USER_SUPPORT semantic_purpose_source: "
           "ENV_PRIVACY_CONTEXT_PORTABILITY"},
          {"consent bit 0", "", "cuot_policies_bitset: 3", kPortable,
           "source: ENV_PRIVACY_CONTEXT_PORTABILITY consent_for_sensitive_data_cross_use_offered_together: true "
           "consent_for_sensitive_data_cross_use_offered_together_source: ENV_PRIVACY_CONTEXT_PORTABILITY"},
          {"consent without bit 0", "", "cuot_policies_bitset: 2", kPortable, ""},
          {"skipped under the option", "source: FLAG_OVERRIDE", "origin_associated_product_id: 67108864", kPortable,
           "source: FLAG_OVERRIDE"},
      },
      SetDefaultsFromPrivacyContextPortability);
}

}  // namespace
}  // namespace privacy::privacycontextdefaults
