#include "debug/trace/clock.h"

#include <atomic>

namespace debug::trace {
namespace {

// Empty means the real clock.
std::atomic<std::shared_ptr<const base::Clock>>& TestClock() {
  static auto* clock = new std::atomic<std::shared_ptr<const base::Clock>>();
  return *clock;
}

}  // namespace

std::shared_ptr<const base::Clock> TraceClock() {
  std::shared_ptr<const base::Clock> clock = TestClock().load();
  return clock ? clock : base::RealClock();
}

std::shared_ptr<const base::Clock> SetTraceClockForTest(std::shared_ptr<const base::Clock> clock) {
  std::shared_ptr<const base::Clock> previous = TestClock().exchange(std::move(clock));
  return previous ? previous : base::RealClock();
}

}  // namespace debug::trace
