// The ceiling on what one received payload of the in-house RPC wire may decode to. A peer's
// payload can announce or unfold into far more than it carries; every decoder checks against this
// process-wide bound. Safe from any thread.
#pragma once

#include <cstddef>

#include "base/error.h"

namespace rpc {

// The most bytes one decoded payload may take: 256 MiB unless a test changed it.
std::size_t DecodedPayloadCeiling();
// For tests: sets the ceiling, cut to 2^31-1; 0 restores the default.
void SetDecodedPayloadCeilingForTest(std::size_t bytes);
// The UNREACHABLE status of the RPC space "rpc: decompressed payload exceeds %d bytes" with the
// ceiling in force.
base::Error DecodedPayloadTooLarge();

}  // namespace rpc
