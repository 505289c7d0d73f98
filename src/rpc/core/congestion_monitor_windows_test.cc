// Windows has no kernel TCP counter files: the process's monitor, over the paths it is given by
// default, can never measure, and its state stays unknown.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "rpc/core/internal/congestion_monitor.h"

namespace rpc::internal {
namespace {

TEST(HostCongestionMonitorTest, TheDefaultCounterFilesAreAbsentAndTheStateStaysUnknown) {
  const HostCongestionMonitor::Settings defaults;
  EXPECT_FALSE(ReadCounters(defaults.snmp_path, defaults.netstat_path));
  auto clock = std::make_shared<base::FakeClock>();
  HostCongestionMonitor monitor({.threshold = [] { return 0.0; }, .clock = clock});
  EXPECT_EQ(monitor.State(), CongestionState::kUnknown);
  clock->Advance(std::chrono::seconds(60));
  monitor.AwaitChecks(1);
  EXPECT_EQ(monitor.State(), CongestionState::kUnknown);
}

}  // namespace
}  // namespace rpc::internal
