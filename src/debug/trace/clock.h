// The time source of package trace: the sampling interval's "now" and span and annotation
// times. The real clock unless a test puts in another. Any thread may read it.
#pragma once

#include <memory>

#include "base/clock.h"

namespace debug::trace {

const base::Clock& TraceClock();

// Makes TraceClock() give `clock` (null: the real clock) and returns the clock in force before.
// REQUIRES: no other thread uses the package meanwhile.
std::shared_ptr<const base::Clock> SetTraceClockForTest(std::shared_ptr<const base::Clock> clock);

}  // namespace debug::trace
