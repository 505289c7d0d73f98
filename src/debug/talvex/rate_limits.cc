#include "debug/talvex/rate_limits.h"

#include <chrono>
#include <vector>

namespace debug::talvex {
namespace {

struct Limiters {
  base::rate::Sometimes* malformed = nullptr;
  base::rate::Sometimes* criticality = nullptr;
  // Every limiter made, the replaced ones too: a replaced limiter is kept alive on purpose, and
  // owning it here keeps it reachable, so the leak checker does not report it.
  std::vector<std::unique_ptr<base::rate::Sometimes>> made;

  base::rate::Sometimes* Make(base::Duration interval, std::shared_ptr<const base::Clock> clock) {
    auto limiter = std::make_unique<base::rate::Sometimes>();
    limiter->Interval = interval;
    limiter->TimeSource = std::move(clock);
    made.push_back(std::move(limiter));
    return made.back().get();
  }

  void Reset(std::shared_ptr<const base::Clock> clock) {
    malformed = Make(std::chrono::seconds(1), clock);
    criticality = Make(std::chrono::seconds(60), std::move(clock));
  }
};

// Made on first use and never destroyed; replaced only by ResetWarningLimitsForTest.
Limiters& Current() {
  static Limiters* const limiters = [] {
    auto* made = new Limiters;
    made->Reset(nullptr);
    return made;
  }();
  return *limiters;
}

}  // namespace

base::rate::Sometimes& MalformedTagWarnings() { return *Current().malformed; }
base::rate::Sometimes& CriticalityWarnings() { return *Current().criticality; }

void ResetWarningLimitsForTest(std::shared_ptr<const base::Clock> clock) { Current().Reset(std::move(clock)); }

}  // namespace debug::talvex
