// What this package keeps for the life of the process. For the package's own files and its test
// support (testing/testing.h) only.
#pragma once

#include <mutex>

#include "cloud/auth/internal/cert/cert.h"

namespace cloud::auth::internal::cert::hooks {

// DefaultProvider's answer, once computed. The lock is held while it is computed, so concurrent
// first callers wait for the one answer.
struct DefaultState {
  std::mutex mu;
  bool done = false;                        // guarded by mu
  base::Result<Provider> answer = Provider();  // guarded by mu
};
DefaultState& Default();

}  // namespace cloud::auth::internal::cert::hooks
