// Whether the runtime's call monitoring runs: the per-call hooks that feed monitors, stats tags,
// spans, the statistics manager and request traces do nothing while it is off, and the statistics
// pages say so. On for the life of the process; only tests turn it off.
#pragma once

namespace rpc {

bool monitoringEnabled();
void SetMonitoringEnabledForTest(bool on);

}  // namespace rpc
