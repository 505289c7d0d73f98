// Values shared by the attestation code: the blockable errors and the activation endpoints.
//
// The errors are process-wide sentinels: an error made from one with Errorf("...: %w", ...) is
// still recognised by base::Is along its chain of causes. Read-only; any thread.
#pragma once

#include <map>
#include <string>

#include "base/error.h"

namespace offline::common::attestutils {

inline constexpr base::Sentinel kErrFailedChallenge{"blockable error: failed challenge verification"};
inline constexpr base::Sentinel kErrBlockedState{"blockable error: appliance is in blocked verification state"};
inline constexpr base::Sentinel kErrStateValidation{"blockable error: appliance state validation failed"};
inline constexpr base::Sentinel kErrApplianceVerification{"blockable error: appliance verification failed"};

// The appliance-activation service's host:443 per environment ("dev", "staging", "prod").
const std::map<std::string, std::string>& ActivationEndpoints();

// Sets up the package's values.
void Init();

}  // namespace offline::common::attestutils
