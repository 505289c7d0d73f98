// The sampling interval: the period (inverse probability) that root spans are sampled with,
// and, while an operator's override from "/tracez" lasts, when that override expires.
//
// The interval is one value replaced whole and read without a lock; any thread may read it or
// replace it (the last store wins). Time is TraceClock()'s wall clock.
#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "debug/web/request.h"

namespace debug::trace {

struct samplingInterval {
  std::uint64_t period = 0;
  // Empty: no override.
  std::optional<base::TimePoint> expiration;
};

// The interval in force: the stored one while its override lasts (or when it has none), else
// the option skiro_trace_period with no expiration. An override found expired is replaced by
// that base interval.
samplingInterval CurrentInterval();

// Stores the base interval: the option's period of this moment, no expiration. The start-up
// hook, and the override "reset".
void StoreBaseInterval();

// Applies the override request of the form value "override": "" changes nothing, "reset"
// stores the base interval, "start" stores the period of "samplingperiod" (0 means 1; empty or
// not a number means the option's) until now plus "duration" (clamped to 1 s..600 s). Any
// other value, a missing or bad duration, fails and changes nothing.
base::Error ApplyOverride(const web::Request& r);

// Forgets the stored interval, as before the start-up hook; for tests.
void ClearIntervalForTest();

}  // namespace debug::trace
