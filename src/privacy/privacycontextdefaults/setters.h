// The setters that the appliers of the default configuration's sources share: each writes one
// attribute into the working configuration with the number of the source that set it, and
// says whether the configuration changed. Functions over the configuration passed in; the
// caller owns it (the build runs them on the start-up thread).
#pragma once

#include <cstdint>

#include <google/protobuf/repeated_field.h>
#include <google/protobuf/repeated_ptr_field.h>

#include "privacy/proto/processing_defaults_annotations.pb.h"
#include "privacy/proto/privacy_context_default_config.pb.h"

namespace privacy::privacycontextdefaults {

using privacy::context::ApprovedAttribute;
using privacy::context::PrivacyContextDefaultConfig;
using Source = PrivacyContextDefaultConfig::Source;
using Residency = privacy::data_governance::attributes::ProcessingDefaultsAnnotationsOverlay::Data::Custom::Residency;

// Sets `origin_product_id` with its source, then calls the origin-product-id hook
// (privacycontextdefaultsinternal). Always a change.
void SetOriginProductID(std::int32_t id, Source source, PrivacyContextDefaultConfig& config);

// Purposes other than 0 and 21 (PROCESSING_PURPOSE_NOTHING) replace both purpose lists,
// normalised; exactly [21] empties both. Either way the purposes' source is set. An empty list,
// or one of 0 and 21 only (other than exactly [21]), changes nothing.
bool SetProcessingPurpose(const google::protobuf::RepeatedField<int>& purposes, Source source,
                          PrivacyContextDefaultConfig& config);

// The same for approved attributes (those without a purpose are ignored): the rest replace
// both lists as NormalizeApprovedProcessingPurposes of them; a single one with purpose 21
// empties both.
bool SetApprovedProcessingPurpose(const google::protobuf::RepeatedPtrField<ApprovedAttribute>& attributes,
                                  Source source, PrivacyContextDefaultConfig& config);

// A non-empty list sets the ads purposes' source at once; its entries other than 0, normalised,
// replace `ads_processing_purpose` (a change). All zeros: no change, the source written all the
// same.
bool SetAdsProcessingPurpose(const google::protobuf::RepeatedField<int>& usages, Source source,
                             PrivacyContextDefaultConfig& config);

// The one location that the residencies' intended locations name together (locationtranslator)
// becomes `origin_logical_cloud_location` with its source. None or several change nothing; an
// unknown name is logged at WARNING and changes nothing.
bool SetOriginLogicalCloudLocation(const google::protobuf::RepeatedPtrField<Residency>& residencies, Source source,
                                   PrivacyContextDefaultConfig& config);

// Sorts ascending and removes adjacent duplicates, in place.
void Normalize(google::protobuf::RepeatedField<int>& list);

// One attribute per purpose (0 for an attribute without one): the first, with the documents of
// the later ones appended to its approval (created when it has none). Sorted by purpose,
// descending. Fewer than two attributes come back as they are.
google::protobuf::RepeatedPtrField<ApprovedAttribute> NormalizeApprovedProcessingPurposes(
    const google::protobuf::RepeatedPtrField<ApprovedAttribute>& attributes);

// Adds `policy` to `paf_enforced_return_policies` (normalised), or removes its first occurrence.
void AddPostAccessFilteringPolicy(int policy, PrivacyContextDefaultConfig& config);
void RemovePostAccessFilteringPolicy(int policy, PrivacyContextDefaultConfig& config);

}  // namespace privacy::privacycontextdefaults
