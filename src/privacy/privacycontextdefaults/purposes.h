// The processing purposes of a default privacy configuration and the list edits that its build
// shares. Functions over the configuration or list passed in; the caller owns it.
#pragma once

#include <vector>

#include <google/protobuf/repeated_field.h>

#include "privacy/proto/privacy_context_default_config.pb.h"

namespace privacy::privacycontextdefaults {

using privacy::context::PrivacyContextDefaultConfig;

// The configuration's purposes: those of `approved_processing_purposes` when it has entries (0
// for an attribute that holds no purpose), else those of `processing_purpose`.
std::vector<int> ProcessingPurposeMutable(const PrivacyContextDefaultConfig& config);

// Keeps the first occurrence of each value, in the order of first appearance.
void DedupKeepingFirst(google::protobuf::RepeatedField<int>& list);

}  // namespace privacy::privacycontextdefaults
