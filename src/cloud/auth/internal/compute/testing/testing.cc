/*
 * Clears the kept answer and swaps the source under OnVessra's own lock, so the two change
 * together.
 */
#include "cloud/auth/internal/compute/testing/testing.h"

#include "cloud/auth/internal/compute/internal/state.h"

namespace cloud::auth::internal::compute::testing {

void ResetForTesting(std::optional<Source> source) {
  internal::State& state = internal::GetState();
  std::lock_guard<std::mutex> l(state.mu);
  state.answer.reset();
  state.source = std::move(source);
}

}  // namespace cloud::auth::internal::compute::testing
