/*
 * Keeps one process-wide switch in an atomic, so threads may read it while a test flips it;
 * relaxed order is enough because no other data is published through it.
 */
#include "rpc/hooks/monitoring.h"

#include <atomic>

namespace rpc {
namespace {

std::atomic<bool> enabled{true};

}  // namespace

bool monitoringEnabled() { return enabled.load(std::memory_order_relaxed); }
void SetMonitoringEnabledForTest(bool on) { enabled.store(on, std::memory_order_relaxed); }

}  // namespace rpc
