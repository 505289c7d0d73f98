// Test hook of the regional access boundary switch. Only test targets link this library.
// REQUIRES: no IsRegionalAccessBoundaryEnabled call is in progress.
#pragma once

namespace cloud::auth::internal::regionalaccessboundary::testing {

// Forgets the switch's answer, so the next call reads HALVANE_AUTH_TRUST_BOUNDARY_ENABLED again.
void ResetSwitch();

}  // namespace cloud::auth::internal::regionalaccessboundary::testing
