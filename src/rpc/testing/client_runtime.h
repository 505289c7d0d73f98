// For tests that run client calls of the runtime through a channel: the start-up those calls rely
// on, and the service they call. Never linked into the tool.
#pragma once

namespace rpc::testing {

// The status spaces, the RPC defaults, the subsetters, the runtime and the in-house
// RemoteAttestation description (offline/external/attest/proto/inhouse.h), which tests call as
// their service. Each part starts once per process, so every test suite may call this.
void InitClientRuntime();

}  // namespace rpc::testing
