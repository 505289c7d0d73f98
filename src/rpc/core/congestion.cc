/*
 * Publishes one process-wide monitor through an atomic pointer, so that readers take no lock and
 * get kUnknown until it is set.
 */
#include "rpc/core/congestion.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "rpc/core/internal/congestion_monitor.h"
#include "rpc/core/options.h"

namespace rpc {
namespace {

std::atomic<const internal::HostCongestionMonitor*> process_monitor = nullptr;

}  // namespace

CongestionState HostCongestionState() {
  // Pairs with the release store below: a reader that sees the pointer also sees the finished
  // monitor.
  const internal::HostCongestionMonitor* monitor = process_monitor.load(std::memory_order_acquire);
  return monitor ? monitor->State() : CongestionState::kUnknown;
}

namespace internal {

void MakeProcessCongestionMonitor(base::Duration interval, std::uint64_t window_length) {
  static std::once_flag once;
  // Only the first call counts; the interval and window of later calls are ignored.
  std::call_once(once, [&] {
    HostCongestionMonitor::Settings settings;
    settings.window_length = window_length;
    // A function rather than a value, so the option is loaded anew at each call.
    settings.threshold = [] { return RuntimeOptions().compress_congestion_threshold.Load(); };
    settings.interval = interval;
    // The monitor lives as long as the process.
    process_monitor.store(new HostCongestionMonitor(std::move(settings)), std::memory_order_release);
  });
}

}  // namespace internal
}  // namespace rpc
