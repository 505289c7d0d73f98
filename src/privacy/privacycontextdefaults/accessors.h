// The attributes of the current default privacy configuration, for outgoing requests. Each
// accessor reads the current configuration once, without locking, and returns copies; the
// configuration counts as active when its `source` is present, and an accessor whose row says
// so gives nothing (none, an empty list, false or 0) for an inactive one. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "privacy/proto/privacy_context_default_config.pb.h"

namespace privacy::privacycontextdefaults {

using privacy::context::ApprovedAttribute;

// Active, and present.
std::optional<std::int32_t> OriginProductID();
// Active: the approved purposes (copies), when there are any.
std::vector<ApprovedAttribute> ApprovedProcessingPurpose();
// Active: the purposes of the approved ones when there are any (0 for one without a purpose),
// else `processing_purpose`.
std::vector<int> ProcessingPurpose();
// Active and held by the one-of; else 0.
data_residency::mapping::cloud::CloudDataResidencyLocation OriginLogicalCloudLocation();
// Active and present; else false.
bool Dma52CrossUseOfferedTogether();
// Active: the lists.
std::vector<int> AdsProcessingPurpose();
std::vector<int> RequestPolicyRolloutEnforcementMode();
std::vector<int> RequestPolicyGlobalRampup();
std::vector<int> PafEnforcedReturnPolicies();
std::vector<int> RequestPolicyEnforcement();
std::vector<int> PoeEnforcedReturnPolicies();
std::vector<privacy::context::PolicyBreakglass> PolicyBreakglass();
// Active and present.
std::optional<ptoken::Dma52ProcessingType> Dma52ProcessingType();
std::optional<std::uint32_t> SourcePipelineHoklHash();
// Present and not 0, active or not.
std::optional<ptoken::TobrixPrivacyEnhancedPlayerType> TobrixPrivacyEnhancedPlayerType();
// Present, active or not.
std::optional<bool> IsMappedLimitedManualAccess();
std::optional<bool> IsMappedHwnxInfra();
std::optional<bool> ConsentForSensitiveDataCrossUseOfferedTogether();
// `semantic_purpose` when present, else ProcessingPurposeMappedSemanticPurpose().
std::optional<ptoken::SemanticPurpose> SemanticPurpose();
// `mapped_semantic_purpose` when present.
std::optional<ptoken::SemanticPurpose> ProcessingPurposeMappedSemanticPurpose();
// Active and held by the one-of: (uid, true); else (0, false).
std::pair<std::int64_t, bool> OstrelRunUID();

}  // namespace privacy::privacycontextdefaults
