// Merges the data-governance part of an arriving privacy context (the incoming part) into the
// part that the request's holder keeps (the current part). Each field has its own rule: the
// more restrictive value by a fixed precedence, a sorted union, or an OR of bits.
//
// Pure over its arguments, which it never changes; any thread may call it.
#pragma once

#include "privacy/proto/data_governance_attributes.pb.h"

namespace privacy::ddtmerge {

using privacy::data_governance::attributes::DDTContext;

// The merge of `incoming` into `current`; either may be null. Both null give an empty context,
// one null a copy of the other. Otherwise a copy of `current` in which each field that
// `incoming` carries is merged by its rule.
DDTContext MergeDDTContext(const DDTContext* incoming, const DDTContext* current);

}  // namespace privacy::ddtmerge
