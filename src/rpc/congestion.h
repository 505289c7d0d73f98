// The host's congestion state: how lossy this host's outgoing TCP traffic looks, as the host
// congestion monitor measures it from the kernel's TCP counters. The frame writer reads it when
// rpc_compress_only_when_congested is set: payloads are then compressed only while the state is
// congested or unknown.
//
// The one process-wide monitor is made at start-up by StartHostCongestionMonitor and checks
// once per interval for the rest of the run. Where the counter files are missing the state stays
// unknown. Any thread may read the state.
#pragma once

#include <cstdint>
#include <functional>

#include "base/clock.h"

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

// Makes the process-wide monitor over /proc/net/snmp and /proc/net/netstat: one check at once,
// then one every `interval` (none when it is 0 or less) on the thread "rpc-congestion".
// `window_length` is cut to its low 8 bits; `threshold` gives the loss rate at or above which
// the host counts as congested, asked at every check. Start-up thread; later calls do nothing.
void StartHostCongestionMonitor(base::Duration interval, std::uint64_t window_length,
                                std::function<double()> threshold);

}  // namespace rpc
