#include "cloud/auth/internal/regionalaccessboundary/testing/testing.h"

#include "cloud/auth/internal/regionalaccessboundary/switch_state.h"

namespace cloud::auth::internal::regionalaccessboundary::testing {

void ResetSwitch() {
  SwitchState& s = GetSwitchState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.enabled.reset();
}

}  // namespace cloud::auth::internal::regionalaccessboundary::testing
