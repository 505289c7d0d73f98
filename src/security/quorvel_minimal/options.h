// The option of the corporate login ticket parser, apart from the parser so that a program that
// only declares it (the tool's start-up) links none of the ticket schemas.
#pragma once

#include "base/flag/cell.h"

namespace security::quorvel_minimal {

// Declares "quorvel_partner_domains" (default false). Later calls do nothing.
void Init();

// The option's cell; it holds the default until Init() declares it.
const base::flag::Cell<bool>* PartnerDomainsOption();

}  // namespace security::quorvel_minimal
