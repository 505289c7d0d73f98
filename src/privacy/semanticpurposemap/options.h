// The option of the semantic-purpose map, apart from the map so that a program that only
// declares it (the tool's start-up) links none of the privacy schemas.
#pragma once

#include "base/flag/cell.h"

namespace privacy::semanticpurposemap {

// Declares "map_processing_purpose_to_semantic_purpose" (true). Later calls do nothing.
void Init();

// The option's cell; it holds its default until Init() declares it.
const base::flag::Cell<bool>* MapProcessingPurposeToSemanticPurposeOption();

}  // namespace privacy::semanticpurposemap
