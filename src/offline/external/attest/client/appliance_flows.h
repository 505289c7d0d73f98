// The tool's flows over a real appliance: validation with the given checks, activation that
// first verifies the appliance with the same checks and then unwraps the keys through the given
// cloud clients, and reports sent to the appliance.
//
// Called from the tool's one thread.
#pragma once

#include <memory>

#include "offline/external/attest/client/activation.h"
#include "offline/external/attest/client/flows.h"
#include "offline/external/attest/client/validation.h"

namespace offline::external::attest::client {

std::unique_ptr<Flows> NewFlows(ValidationChecks checks, CloudFactories cloud);

}  // namespace offline::external::attest::client
