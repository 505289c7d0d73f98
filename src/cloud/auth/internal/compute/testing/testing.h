// Test support of the on-VM check: forgetting the kept answer and putting another manufacturer
// source in place of the platform's. Only test targets link this library.
//
// REQUIRES: no OnVessra call is in progress.
#pragma once

#include <optional>

#include "cloud/auth/internal/compute/compute.h"

namespace cloud::auth::internal::compute::testing {

// Forgets the answer, so the next OnVessra asks `source` (nullopt: the platform's) again.
void ResetForTesting(std::optional<Source> source = std::nullopt);

}  // namespace cloud::auth::internal::compute::testing
