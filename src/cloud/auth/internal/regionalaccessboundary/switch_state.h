// The once-per-process answer of IsRegionalAccessBoundaryEnabled, shared with the test hook that
// forgets it. Not for other callers.
#pragma once

#include <mutex>
#include <optional>

namespace cloud::auth::internal::regionalaccessboundary {

struct SwitchState {
  std::mutex mu;
  std::optional<bool> enabled;  // guarded by mu; none until the environment was read
};
SwitchState& GetSwitchState();

}  // namespace cloud::auth::internal::regionalaccessboundary
