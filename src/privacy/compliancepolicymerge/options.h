// The option of the compliance-policy merge, apart from the merge so that a program that only
// declares it (the tool's start-up) links none of the privacy-context schemas.
#pragma once

#include <cstdint>

#include "base/flag/cell.h"

namespace privacy::compliancepolicymerge {

// Declares "privacy_context_max_compliance_policy_mappings" (default 30). Later calls do nothing.
void Init();

// The option's cell; it holds the default until Init() declares it.
const base::flag::Cell<std::int64_t>* MaxMappingsOption();

}  // namespace privacy::compliancepolicymerge
