/*
 * Holds one process-wide replaceable clock, which the trace code reads and tests swap.
 */
#include "debug/trace/clock.h"

#include "base/replaceable_clock.h"

namespace debug::trace {
namespace {

base::ReplaceableClock& PackageClock() {
  // Never deleted, so it stays usable during static destruction.
  static auto* clock = new base::ReplaceableClock();
  return *clock;
}

}  // namespace

const base::Clock& TraceClock() { return PackageClock().Get(); }

std::shared_ptr<const base::Clock> SetTraceClockForTest(std::shared_ptr<const base::Clock> clock) {
  return PackageClock().Replace(clock ? std::move(clock) : base::RealClock());
}

}  // namespace debug::trace
