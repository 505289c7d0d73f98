#include "debug/talvex/rate_limits.h"

#include <chrono>

namespace debug::talvex {
namespace {

base::rate::Sometimes* NewLimiter(base::Duration interval, std::shared_ptr<const base::Clock> clock) {
  auto* limiter = new base::rate::Sometimes;
  limiter->Interval = interval;
  limiter->TimeSource = std::move(clock);
  return limiter;
}

// Replaced only by ResetWarningLimitsForTest; the old limiters are kept alive on purpose.
base::rate::Sometimes* malformed = NewLimiter(std::chrono::seconds(1), nullptr);
base::rate::Sometimes* criticality = NewLimiter(std::chrono::seconds(60), nullptr);

}  // namespace

base::rate::Sometimes& MalformedTagWarnings() { return *malformed; }
base::rate::Sometimes& CriticalityWarnings() { return *criticality; }

void ResetWarningLimitsForTest(std::shared_ptr<const base::Clock> clock) {
  malformed = NewLimiter(std::chrono::seconds(1), clock);
  criticality = NewLimiter(std::chrono::seconds(60), clock);
}

}  // namespace debug::talvex
