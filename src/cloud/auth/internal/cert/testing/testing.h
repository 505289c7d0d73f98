// Test support of the client-certificate providers. Only test targets link this library.
//
// REQUIRES: used while no provider is being made or asked.
#pragma once

namespace cloud::auth::internal::cert::testing {

// DefaultProvider computes its answer afresh at the next call.
void ResetDefaultProvider();

}  // namespace cloud::auth::internal::cert::testing
