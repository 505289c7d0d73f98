// The host's congestion state: how lossy this host's outgoing TCP traffic looks, as the host
// congestion monitor measures it from the kernel's TCP counters. The frame writer reads it when
// rpc_compress_only_when_congested is set: payloads are then compressed only while the state is
// congested or unknown.
//
// The one process-wide monitor is made by rpc::Init() and checks once per interval for the rest
// of the run. Where the counter files are missing the state stays unknown. Any thread may read
// the state.
#pragma once

#include <cstdint>

namespace rpc {

enum class CongestionState : std::uint32_t {
  kNotCongested = 0,
  kCongested = 1,
  kUnknown = 2,
};

// The state the process-wide monitor measured last; kUnknown before it exists. One atomic load.
CongestionState HostCongestionState();

// True when the state lets a payload be compressed while compression waits for congestion:
// congested or unknown.
inline bool CongestionAllowsCompression(CongestionState state) { return state != CongestionState::kNotCongested; }

}  // namespace rpc
