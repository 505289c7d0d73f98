// What this package keeps for the life of the process. For the package's own files and its test
// support (testing/testing.h) only.
#pragma once

#include <cstdint>
#include <mutex>

#include "cloud/auth/internal/cert/cert.h"

namespace cloud::auth::internal::cert::hooks {

// DefaultProvider's answer, once computed. The lock is not held while a search runs (it may
// wait on the certificate signer); the first search to finish stores its answer.
struct DefaultState {
  std::mutex mu;
  bool done = false;                        // guarded by mu
  base::Result<Provider> answer = Provider();  // guarded by mu
  // Counts the resets of tests, so that a search begun before one stores nothing.
  std::uint64_t generation = 0;  // guarded by mu
};
DefaultState& Default();

}  // namespace cloud::auth::internal::cert::hooks
