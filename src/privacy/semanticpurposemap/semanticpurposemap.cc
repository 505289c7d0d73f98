/*
 * Picks one semantic purpose for a list of processing purposes through a table computed at compile
 * time. The list is sorted first, so a single ascending pass can keep the lowest suitable purpose,
 * while two special purposes raise flags and never compete for the result.
 */
#include "privacy/semanticpurposemap/semanticpurposemap.h"

#include <algorithm>
#include <array>

namespace privacy::semanticpurposemap {
namespace {

using PP = ptoken::ProcessingPurpose;

// The semantic purpose of each processing purpose 0 to 33 (0 where there is none).
constexpr std::array<ptoken::SemanticPurpose, 34> kSemanticPurposeByProcessingPurpose = [] {
  // Processing purposes serve as indexes. The lambda is evaluated at compile time, so an
  // enumerator above 33 used here fails the build instead of writing past the end.
  std::array<ptoken::SemanticPurpose, 34> map{};
  map.fill(ptoken::SEMANTIC_PURPOSE_UNSPECIFIED);
  for (int p : {PP::PROVISION_OF_SERVICE, PP::ADS_RELATED_PROVISION_OF_SERVICE, PP::DEBUGGING_AND_MONITORING,
                PP::ACCOUNT_MANAGEMENT}) {
    map[p] = ptoken::SEMANTIC_PURPOSE_SERVICE_DELIVERY;
  }
  map[PP::PRODUCT_PERSONALIZATION] = ptoken::SEMANTIC_PURPOSE_ORGANIC_PERSONALIZATION;
  map[PP::USER_SUPPORT] = ptoken::SEMANTIC_PURPOSE_USER_SUPPORT;
  for (int p : {PP::VERIFICATION_TESTING_VALIDATION, PP::INFRASTRUCTURE_METRICS, PP::DATA_RECOVERY}) {
    map[p] = ptoken::SEMANTIC_PURPOSE_SYSTEM_MAINTENANCE;
  }
  map[PP::MARKET_RESEARCH] = ptoken::SEMANTIC_PURPOSE_NEW_PRODUCT_DEVELOPMENT_NON_MODELS;
  for (int p : {PP::TRUST_SAFETY, PP::TRUST_SAFETY_ANTI_FRAUD, PP::TRUST_SAFETY_ANTI_SPAM, PP::TRUST_SAFETY_SECURITY,
                PP::TRUST_SAFETY_ANTI_ABUSE}) {
    map[p] = ptoken::SEMANTIC_PURPOSE_FRAUD_ABUSE_SECURITY_DETECTION_AND_PREVENTION;
  }
  for (int p : {PP::COMPLIANCE_LEGAL_SUPPORT, PP::COMPLIANCE_LEGAL_SUPPORT_TAKEOUT, PP::COMPLIANCE_LEGAL_SUPPORT_TAKEOUT_LEGAL,
                PP::COMPLIANCE_LEGAL_SUPPORT_TAKEOUT_CONSUMER, PP::COMPLIANCE_LEGAL_SUPPORT_ELI}) {
    map[p] = ptoken::SEMANTIC_PURPOSE_SATISFACTION_OF_LEGAL_OBLIGATIONS;
  }
  map[PP::PROVISION_OF_SERVICE_INFRASTRUCTURE] = ptoken::SEMANTIC_PURPOSE_PROVISION_OF_INFRASTRUCTURE;
  map[PP::CONTEXTUALIZATION] = ptoken::SEMANTIC_PURPOSE_ORGANIC_CONTEXTUALIZATION;
  return map;
}();

}  // namespace

MappedPurposes MapToSemanticPurpose(std::span<int> purposes) {
  // The choice below depends on ascending order: the first candidate met is the lowest.
  std::ranges::sort(purposes);
  MappedPurposes mapped;
  for (const int purpose : purposes) {
    // Leaves the loop before the table is consulted, so this purpose is not even a candidate
    // without a semantic purpose.
    if (purpose == PP::LIMITED_MANUAL_ACCESS) {
      mapped.limited_manual_access = true;
      continue;
    }
    if (purpose == PP::CLOUD_PROCESSING_INFRASTRUCTURE) {
      mapped.cloud_infrastructure = true;
      continue;
    }
    // Guards the table index; unknown numbers are skipped without an error.
    if (purpose < 0 || purpose >= static_cast<int>(kSemanticPurposeByProcessingPurpose.size())) continue;
    const Purpose candidate{kSemanticPurposeByProcessingPurpose[purpose], static_cast<PP::Purpose>(purpose)};
    // The first candidate stands until one with a semantic purpose replaces a first without.
    if (!mapped.purpose ||
        (mapped.purpose->ppv2 == ptoken::SEMANTIC_PURPOSE_UNSPECIFIED && candidate.ppv2 != ptoken::SEMANTIC_PURPOSE_UNSPECIFIED)) {
      // With 0, 4 and 5, 0 is taken first, 4 has no semantic purpose either and changes nothing,
      // and 5 replaces 0. After that no later purpose can take its place.
      mapped.purpose = candidate;
    }
  }
  return mapped;
}

}  // namespace privacy::semanticpurposemap
