// semanticpurposemap: the semantic purpose (the second-generation purpose, PPv2) that a list of
// processing purposes (PPv1) stands for, with the two purposes that map to no semantic purpose
// but raise a flag instead: limited manual access and cloud processing infrastructure.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <span>

#include "privacy/proto/ptoken.pb.h"

namespace privacy::semanticpurposemap {

// A semantic purpose and the processing purpose it was mapped from.
struct Purpose {
  ptoken::SemanticPurpose ppv2 = ptoken::SEMANTIC_PURPOSE_UNSPECIFIED;
  ptoken::ProcessingPurpose::Purpose ppv1 = ptoken::ProcessingPurpose::PROCESSING_PURPOSE_UNSPECIFIED;
};

struct MappedPurposes {
  // The lowest purpose with a non-zero semantic purpose, else the lowest with semantic purpose
  // 0; none when no purpose maps (only 14, 22 and values outside 0 to 33).
  std::optional<Purpose> purpose;
  bool cloud_infrastructure = false;   // 22 CLOUD_PROCESSING_INFRASTRUCTURE was listed
  bool limited_manual_access = false;  // 14 LIMITED_MANUAL_ACCESS was listed
};

// Maps `purposes` (processing-purpose numbers), which it sorts ascending in place.
MappedPurposes MapToSemanticPurpose(std::span<int> purposes);

}  // namespace privacy::semanticpurposemap
