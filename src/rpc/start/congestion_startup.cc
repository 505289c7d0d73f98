// Start-up step of the host congestion monitor.
#include "rpc/core/internal/congestion_monitor.h"
#include "rpc/core/internal/startup_steps.h"
#include "rpc/core/options.h"

namespace rpc::internal {

void StartCongestionMonitor() {
  MakeProcessCongestionMonitor(Captured().congestion_monitoring_interval, Captured().congestion_monitoring_window_length);
}

}  // namespace rpc::internal
