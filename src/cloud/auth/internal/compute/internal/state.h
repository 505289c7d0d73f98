// The process's kept on-VM answer, built on first use and never destroyed; the test library
// (compute/testing) resets it.
#pragma once

#include <mutex>
#include <optional>

#include "cloud/auth/internal/compute/compute.h"

namespace cloud::auth::internal::compute::internal {

struct State {
  std::mutex mu;  // held while the answer is computed, so concurrent first callers wait
  std::optional<bool> answer;
  // A source a test put in place of the platform's.
  std::optional<Source> source;
};
State& GetState();

}  // namespace cloud::auth::internal::compute::internal
