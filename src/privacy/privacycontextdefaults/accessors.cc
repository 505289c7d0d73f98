/*
 * Reads single attributes out of the configuration that DefaultConfig() returns and hands them
 * back by value. An accessor that needs an active configuration goes through Active(), which turns
 * one without a source into null, so it tests the pointer first and the field's presence second.
 * The plain integer lists share the ActiveListOf template, while ProcessingPurpose leaves its
 * choice of list to ProcessingPurposeMutable. The accessors that call DefaultConfig() directly
 * also answer for a configuration without a source.
 */
#include "privacy/privacycontextdefaults/accessors.h"

#include "privacy/privacycontextdefaults/holders.h"
#include "privacy/privacycontextdefaults/purposes.h"

namespace privacy::privacycontextdefaults {
namespace {

// The current configuration when it is active, else null.
const PrivacyContextDefaultConfig* Active() {
  // The result is dereferenced at once, here and in the accessors that bypass Active(), so
  // DefaultConfig() has to return a non-null pointer.
  const PrivacyContextDefaultConfig* config = DefaultConfig();
  return config->has_source() ? config : nullptr;
}

// `Field` names the getter at compile time, which leaves one line for each list. It fits only
// getters that return RepeatedField<int>; a list of messages, such as policies_breakglass, needs
// its own copy code.
template <const google::protobuf::RepeatedField<int>& (PrivacyContextDefaultConfig::*Field)() const>
std::vector<int> ActiveListOf() {
  // One pointer serves both the check and the read, so the two cannot concern different
  // configurations if the current one is replaced in between.
  const auto config = Active();
  if (config == nullptr) return {};
  const auto& list = ((*config).*Field)();
  return std::vector<int>(list.begin(), list.end());
}

}  // namespace

std::optional<std::int32_t> OriginProductID() {
  const auto config = Active();
  // The presence test keeps an id stored as 0 apart from a missing one: the first gives 0, the
  // second nullopt.
  if (config == nullptr || !config->has_origin_product_id()) return std::nullopt;
  return config->origin_product_id();
}

std::vector<ApprovedAttribute> ApprovedProcessingPurpose() {
  const auto config = Active();
  if (config == nullptr) return {};
  return std::vector<ApprovedAttribute>(config->approved_processing_purposes().begin(),
                                        config->approved_processing_purposes().end());
}

std::vector<int> ProcessingPurpose() {
  const auto config = Active();
  if (config == nullptr) return {};
  return ProcessingPurposeMutable(*config);
}

data_residency::mapping::cloud::CloudDataResidencyLocation OriginLogicalCloudLocation() {
  const auto config = Active();
  if (config == nullptr || !config->has_origin_logical_cloud_location()) {
    return data_residency::mapping::cloud::CLOUD_DATA_RESIDENCY_LOCATION_UNSPECIFIED;
  }
  return config->origin_logical_cloud_location();
}

bool Dma52CrossUseOfferedTogether() {
  const auto config = Active();
  // The null test has to come first, since && then skips the getter. A missing flag is left to the
  // getter's default.
  return config != nullptr && config->dma52_cross_use_offered_together();
}

std::vector<int> AdsProcessingPurpose() { return ActiveListOf<&PrivacyContextDefaultConfig::ads_processing_purpose>(); }
std::vector<int> RequestPolicyRolloutEnforcementMode() {
  return ActiveListOf<&PrivacyContextDefaultConfig::request_policy_rollout_enforcement_mode>();
}
std::vector<int> RequestPolicyGlobalRampup() {
  return ActiveListOf<&PrivacyContextDefaultConfig::request_policy_global_rampup>();
}
std::vector<int> PafEnforcedReturnPolicies() {
  return ActiveListOf<&PrivacyContextDefaultConfig::paf_enforced_return_policies>();
}
std::vector<int> RequestPolicyEnforcement() {
  return ActiveListOf<&PrivacyContextDefaultConfig::request_policy_enforcement>();
}
std::vector<int> PoeEnforcedReturnPolicies() {
  return ActiveListOf<&PrivacyContextDefaultConfig::poe_enforced_return_policies>();
}

std::vector<privacy::context::PolicyBreakglass> PolicyBreakglass() {
  const auto config = Active();
  if (config == nullptr) return {};
  return std::vector<privacy::context::PolicyBreakglass>(config->policies_breakglass().begin(),
                                                         config->policies_breakglass().end());
}

std::optional<ptoken::Dma52ProcessingType> Dma52ProcessingType() {
  const auto config = Active();
  if (config == nullptr || !config->has_dma52_processing_type()) return std::nullopt;
  return config->dma52_processing_type();
}

std::optional<std::uint32_t> SourcePipelineHoklHash() {
  const auto config = Active();
  if (config == nullptr || !config->has_source_pipeline_hokl_hash()) return std::nullopt;
  return config->source_pipeline_hokl_hash();
}

std::optional<ptoken::TobrixPrivacyEnhancedPlayerType> TobrixPrivacyEnhancedPlayerType() {
  const auto config = DefaultConfig();
  // An unspecified type counts as missing. SetDefaultsFromPrivacyContextPortability stores the
  // type on presence alone, so such a value can be in the configuration.
  if (!config->has_tobrix_privacy_enhanced_player_type() ||
      config->tobrix_privacy_enhanced_player_type() == ptoken::TOBRIX_PRIVACY_ENHANCED_PLAYER_TYPE_UNSPECIFIED) {
    return std::nullopt;
  }
  return config->tobrix_privacy_enhanced_player_type();
}

std::optional<bool> IsMappedLimitedManualAccess() {
  const auto config = DefaultConfig();
  if (!config->has_mapped_lma()) return std::nullopt;
  return config->mapped_lma();
}

std::optional<bool> IsMappedHwnxInfra() {
  const auto config = DefaultConfig();
  if (!config->has_mapped_hwnx_infra()) return std::nullopt;
  return config->mapped_hwnx_infra();
}

std::optional<bool> ConsentForSensitiveDataCrossUseOfferedTogether() {
  const auto config = DefaultConfig();
  if (!config->has_consent_for_sensitive_data_cross_use_offered_together()) return std::nullopt;
  return config->consent_for_sensitive_data_cross_use_offered_together();
}

std::optional<ptoken::SemanticPurpose> SemanticPurpose() {
  const auto config = DefaultConfig();
  // The order sets the priority: with both fields present, the mapped purpose is ignored.
  if (config->has_semantic_purpose()) return config->semantic_purpose();
  if (config->has_mapped_semantic_purpose()) return config->mapped_semantic_purpose();
  return std::nullopt;
}

std::optional<ptoken::SemanticPurpose> ProcessingPurposeMappedSemanticPurpose() {
  const auto config = DefaultConfig();
  if (!config->has_mapped_semantic_purpose()) return std::nullopt;
  return config->mapped_semantic_purpose();
}

std::pair<std::int64_t, bool> OstrelRunUID() {
  const auto config = Active();
  // The flag means that a uid is held, not that it is usable.
  // SetDefaultsFromDataProtectionAttributes stores 0 when the environment gives no usable uid, and
  // an active configuration then returns (0, true).
  if (config == nullptr || !config->has_ostrel_run_uid()) return {0, false};
  return {config->ostrel_run_uid(), true};
}

}  // namespace privacy::privacycontextdefaults
