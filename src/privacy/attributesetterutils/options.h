// The options of the attribute setters, apart from the hashes so that a program that only
// declares them (the tool's start-up) links none of the setter code.
#pragma once

#include <cstdint>

#include "base/flag/cell.h"

namespace privacy::attributesetterutils {

// Declares "ddt_set_product_id_setter_hash", "ddt_set_semantic_purpose_setter_hash",
// "ddt_set_posi_setter_hash" (all true), "disable_hash_v2" (false) and
// "posi_setter_hash_v2_sampling_rate" (1, out of 1000). Later calls do nothing.
void Init();

// The options' cells; each holds its default until Init() declares it.
const base::flag::Cell<bool>* SetProductIdSetterHashOption();
const base::flag::Cell<bool>* SetSemanticPurposeSetterHashOption();
const base::flag::Cell<bool>* SetPosiSetterHashOption();
const base::flag::Cell<bool>* DisableHashV2Option();
const base::flag::Cell<std::int64_t>* PosiSetterHashV2SamplingRateOption();

}  // namespace privacy::attributesetterutils
