// When the runtime started: rpc::Init() records the package start time (sent when dialling) and,
// later in its run, the start time that the statistics pages count from. Any thread; both are
// the zero time point before rpc::Init().
#pragma once

#include "base/clock.h"

namespace rpc {

base::TimePoint PackageStartTime();
base::TimePoint StatsStartTime();

namespace internal {
// Start-up thread, once each.
void RecordPackageStartTime();
void RecordStatsStartTime();
}  // namespace internal

}  // namespace rpc
