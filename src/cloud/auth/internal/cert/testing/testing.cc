/*
 * Puts the process-wide DefaultProvider state back to unanswered under its lock, raising
 * generation to outdate searches already begun.
 */
#include "cloud/auth/internal/cert/testing/testing.h"

#include "cloud/auth/internal/cert/hooks.h"

namespace cloud::auth::internal::cert::testing {

void ResetDefaultProvider() {
  hooks::DefaultState& state = hooks::Default();
  std::lock_guard<std::mutex> l(state.mu);
  state.done = false;
  state.answer = Provider();
  ++state.generation;
}

}  // namespace cloud::auth::internal::cert::testing
