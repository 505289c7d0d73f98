/*
 * Writes single attributes into the working configuration along with the source that supplied
 * them. The purpose setters share one pattern: filter the input into a local list, give up if
 * nothing is left, then normalise and store. Sorting and merging are done by the two normalising
 * functions, which the post-access filtering edits also rely on in part.
 */
#include "privacy/privacycontextdefaults/setters.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/log/log.h"
#include "privacy/locationtranslator/locationtranslator.h"
#include "privacy/privacycontextdefaultsinternal/privacycontextdefaultsinternal.h"

namespace privacy::privacycontextdefaults {
namespace {

constexpr int kNothing = ptoken::ProcessingPurpose::PROCESSING_PURPOSE_NOTHING;
constexpr int kUnspecified = ptoken::ProcessingPurpose::PROCESSING_PURPOSE_UNSPECIFIED;

// Both lists go together because ProcessingPurposeMutable prefers the approved one: a leftover
// approved entry would hide purposes newly written to the plain list.
void ClearPurposes(PrivacyContextDefaultConfig& config) {
  config.clear_processing_purpose();
  config.clear_approved_processing_purposes();
}

}  // namespace

void SetOriginProductID(std::int32_t id, Source source, PrivacyContextDefaultConfig& config) {
  config.set_origin_product_id(id);
  config.set_origin_product_id_source(source);
  // Called once both fields are written; the hook receives the id and source but not the
  // configuration.
  privacycontextdefaultsinternal::OriginProductIDHook(id, source);
}

bool SetProcessingPurpose(const google::protobuf::RepeatedField<int>& purposes, Source source,
                          PrivacyContextDefaultConfig& config) {
  if (purposes.empty()) return false;
  // Tested on the raw input, before duplicates are removed: [NOTHING, NOTHING] does not match, is
  // filtered down to nothing below and returns false.
  if (purposes.size() == 1 && purposes.Get(0) == kNothing) {
    ClearPurposes(config);
    config.set_processing_purpose_source(source);
    return true;
  }
  google::protobuf::RepeatedField<int> kept;
  for (const int purpose : purposes) {
    if (purpose != kUnspecified && purpose != kNothing) kept.Add(purpose);
  }
  if (kept.empty()) return false;
  // Cleared only now that there is something to store, so rejected input leaves the earlier
  // purposes and their source in place.
  ClearPurposes(config);
  Normalize(kept);
  *config.mutable_processing_purpose() = kept;
  config.set_processing_purpose_source(source);
  return true;
}

bool SetApprovedProcessingPurpose(const google::protobuf::RepeatedPtrField<ApprovedAttribute>& attributes,
                                  Source source, PrivacyContextDefaultConfig& config) {
  // Attributes without a purpose are dropped first so that they don't count in the single-entry
  // test: one of them beside a lone NOTHING still empties the lists. The pointers refer to the
  // caller's attributes, so entries are copied into `kept` before anything is cleared.
  std::vector<const ApprovedAttribute*> with_purpose;
  for (const auto& attribute : attributes) {
    if (attribute.has_processing_purpose()) with_purpose.push_back(&attribute);
  }
  if (with_purpose.empty()) return false;
  if (with_purpose.size() == 1 && with_purpose.front()->processing_purpose() == kNothing) {
    ClearPurposes(config);
    config.set_processing_purpose_source(source);
    return true;
  }
  google::protobuf::RepeatedPtrField<ApprovedAttribute> kept;
  for (const ApprovedAttribute* attribute : with_purpose) {
    if (attribute->processing_purpose() != kUnspecified && attribute->processing_purpose() != kNothing) {
      *kept.Add() = *attribute;
    }
  }
  if (kept.empty()) return false;
  ClearPurposes(config);
  *config.mutable_approved_processing_purposes() = NormalizeApprovedProcessingPurposes(kept);
  config.set_processing_purpose_source(source);
  return true;
}

bool SetAdsProcessingPurpose(const google::protobuf::RepeatedField<int>& usages, Source source,
                             PrivacyContextDefaultConfig& config) {
  if (usages.empty()) return false;
  // Recorded ahead of the filter, so the source changes even when only DATA_USAGE_NONE was given
  // and the stored usages stay.
  config.set_ads_processing_purpose_source(source);
  google::protobuf::RepeatedField<int> kept;
  for (const int usage : usages) {
    if (usage != ptoken::DATA_USAGE_NONE) kept.Add(usage);
  }
  if (kept.empty()) return false;
  Normalize(kept);
  *config.mutable_ads_processing_purpose() = kept;
  return true;
}

bool SetOriginLogicalCloudLocation(const google::protobuf::RepeatedPtrField<Residency>& residencies, Source source,
                                   PrivacyContextDefaultConfig& config) {
  // The names of all residencies are pooled, since the translator must judge them together to find
  // one common location.
  std::vector<std::string> locations;
  for (const auto& residency : residencies) {
    locations.insert(locations.end(), residency.intended_data_locations().begin(),
                     residency.intended_data_locations().end());
  }
  const auto location = locationtranslator::TranslateToCloudDataResidencyLocation(locations);
  if (!location) {
    base::log::Warningf("Failed to set origin logical cloud location in default config: %v", location.error());
    return false;
  }
  // Not an error, so it is not logged; the earlier location and source stay.
  if (*location == data_residency::mapping::cloud::CLOUD_DATA_RESIDENCY_LOCATION_UNSPECIFIED) return false;
  config.set_origin_logical_cloud_location(*location);
  config.set_origin_logical_location_source(source);
  return true;
}

void Normalize(google::protobuf::RepeatedField<int>& list) {
  // std::unique drops only adjacent repeats, so the sort must come first: [3, 1, 3] becomes [1, 3,
  // 3], then [1, 3].
  std::sort(list.begin(), list.end());
  list.Truncate(static_cast<int>(std::unique(list.begin(), list.end()) - list.begin()));
}

google::protobuf::RepeatedPtrField<ApprovedAttribute> NormalizeApprovedProcessingPurposes(
    const google::protobuf::RepeatedPtrField<ApprovedAttribute>& attributes) {
  if (attributes.size() < 2) return attributes;
  std::map<int, ApprovedAttribute, std::greater<>> by_purpose;
  for (const ApprovedAttribute& attribute : attributes) {
    // A repeated purpose inserts nothing and yields the entry already there, so the first
    // attribute's other fields win and only documents are taken from later ones. Purposes 3
    // (document a), 7 and 3 (document b) come out as 7, then 3 with a and b.
    const auto [it, first] = by_purpose.emplace(attribute.processing_purpose(), attribute);
    if (first || !attribute.has_approval()) continue;
    auto& documents = *it->second.mutable_approval()->mutable_document();
    documents.MergeFrom(attribute.approval().document());
  }
  google::protobuf::RepeatedPtrField<ApprovedAttribute> kept;
  for (auto& [purpose, attribute] : by_purpose) *kept.Add() = std::move(attribute);
  return kept;
}

void AddPostAccessFilteringPolicy(int policy, PrivacyContextDefaultConfig& config) {
  config.add_paf_enforced_return_policies(static_cast<ptoken::LogicalPolicy::Enum>(policy));
  // Also drops the new entry if the policy was already listed, so adding it twice equals adding it
  // once.
  Normalize(*config.mutable_paf_enforced_return_policies());
}

void RemovePostAccessFilteringPolicy(int policy, PrivacyContextDefaultConfig& config) {
  auto& policies = *config.mutable_paf_enforced_return_policies();
  const auto it = std::find(policies.begin(), policies.end(), policy);
  if (it != policies.end()) policies.erase(it);
  // Runs even when the policy was not found, so the list ends up sorted either way.
  Normalize(policies);
}

}  // namespace privacy::privacycontextdefaults
