/*
 * Holds two process-wide time points, zero until recorded. Each recorder stores the clock's
 * current time with release order, which the getters' acquire loads pair with.
 */
#include "rpc/core/start_time.h"

#include <atomic>

namespace rpc {
namespace {

struct StartTimes {
  std::atomic<base::TimePoint> package{};
  std::atomic<base::TimePoint> stats{};
};

// Never deleted, so threads still running during process exit can read it.
StartTimes& Times() {
  static auto* times = new StartTimes();
  return *times;
}

}  // namespace

base::TimePoint PackageStartTime() { return Times().package.load(std::memory_order_acquire); }
base::TimePoint StatsStartTime() { return Times().stats.load(std::memory_order_acquire); }

namespace internal {

void RecordPackageStartTime() { Times().package.store(base::RealClock()->Now(), std::memory_order_release); }
void RecordStatsStartTime() { Times().stats.store(base::RealClock()->Now(), std::memory_order_release); }

}  // namespace internal
}  // namespace rpc
