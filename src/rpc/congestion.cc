/*
 * Publishes one process-wide monitor through an atomic pointer: the start call builds it and
 * stores the pointer with release order, the state query loads it with acquire order, so a reader
 * sees either null or a fully built monitor.
 */
#include "rpc/congestion.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "rpc/internal/congestion_monitor.h"

namespace rpc {
namespace {

std::atomic<const internal::HostCongestionMonitor*> process_monitor = nullptr;

}  // namespace

CongestionState HostCongestionState() {
  const internal::HostCongestionMonitor* monitor = process_monitor.load(std::memory_order_acquire);
  return monitor ? monitor->State() : CongestionState::kUnknown;
}

void StartHostCongestionMonitor(base::Duration interval, std::uint64_t window_length,
                                std::function<double()> threshold) {
  static std::once_flag once;
  // Concurrent first calls wait here until one has stored the monitor.
  std::call_once(once, [&] {
    internal::HostCongestionMonitor::Settings settings;
    settings.window_length = window_length;
    settings.threshold = std::move(threshold);
    settings.interval = interval;
    // The monitor lives as long as the process.
    process_monitor.store(new internal::HostCongestionMonitor(std::move(settings)), std::memory_order_release);
  });
}

}  // namespace rpc
