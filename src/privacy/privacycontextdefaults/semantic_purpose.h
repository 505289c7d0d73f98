// The semantic purpose that a default privacy configuration's processing purposes map to, and
// the flags for the purposes that map to none (privacy/semanticpurposemap).
#pragma once

#include "privacy/proto/privacy_context_default_config.pb.h"

namespace privacy::privacycontextdefaults {

// While "map_processing_purpose_to_semantic_purpose" is on, maps the configuration's purposes
// (ProcessingPurposeMutable's rule; `processing_purpose` itself ends up sorted): sets
// `mapped_semantic_purpose` when the configuration has no `semantic_purpose` and the purposes
// map to one, `mapped_lma` when they list limited manual access and bitfield bit 21 is not
// true, and `mapped_hwnx_infra` when they list cloud processing infrastructure and bit 20 is
// not true.
void MapPPv1ToPPv2(privacy::context::PrivacyContextDefaultConfig& config);

}  // namespace privacy::privacycontextdefaults
