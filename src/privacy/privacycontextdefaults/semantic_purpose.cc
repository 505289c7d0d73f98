/*
 * Translates a default configuration's purposes into a mapped semantic purpose and two flags, and
 * writes them back into the same configuration. The option is loaded on each call, before the
 * configuration is touched.
 */
#include "privacy/privacycontextdefaults/semantic_purpose.h"

#include <span>
#include <vector>

#include "privacy/bitfieldprivacycontextdefaultconfig/bitfieldprivacycontextdefaultconfig.h"
#include "privacy/privacycontextdefaults/purposes.h"
#include "privacy/proto/privacy_context.pb.h"
#include "privacy/semanticpurposemap/options.h"
#include "privacy/semanticpurposemap/semanticpurposemap.h"

namespace privacy::privacycontextdefaults {
namespace {

// True when the bit is present with the value true.
bool BitIsTrue(const PrivacyContextDefaultConfig& config, int bit) {
  const auto value = bitfieldprivacycontextdefaultconfig::Value(&config, bit);
  return value.ok && value.value;
}

}  // namespace

void MapPPv1ToPPv2(PrivacyContextDefaultConfig& config) {
  if (!semanticpurposemap::MapProcessingPurposeToSemanticPurposeOption()->Load()) return;
  std::vector<int> approved;
  // Views either `approved` or the configuration's own storage, so `approved` is declared outside
  // the branch to outlive the mapping call.
  std::span<int> purposes;
  if (!config.approved_processing_purposes().empty()) {
    approved = ProcessingPurposeMutable(config);
    purposes = approved;
  } else {
    // No copy here: reordering done by the mapping shows in the stored list, while approved
    // purposes are mapped from a copy and keep their order.
    auto& list = *config.mutable_processing_purpose();
    purposes = std::span<int>(list.mutable_data(), static_cast<std::size_t>(list.size()));
  }
  const semanticpurposemap::MappedPurposes mapped = semanticpurposemap::MapToSemanticPurpose(purposes);
  // An explicit semantic purpose holds back only the mapped purpose; the two flags below are still
  // decided.
  if (!config.has_semantic_purpose() && mapped.purpose && mapped.purpose->ppv2 != ptoken::SEMANTIC_PURPOSE_UNSPECIFIED) {
    config.set_mapped_semantic_purpose(mapped.purpose->ppv2);
  }
  if (mapped.limited_manual_access && !BitIsTrue(config, privacy::context::IS_LIMITED_MANUAL_ACCESS)) {
    config.set_mapped_lma(true);
  }
  if (mapped.cloud_infrastructure && !BitIsTrue(config, privacy::context::IS_HALVANE_CLOUD_PLATFORM_INFRA)) {
    config.set_mapped_hwnx_infra(true);
  }
}

}  // namespace privacy::privacycontextdefaults
