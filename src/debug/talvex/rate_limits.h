// The process-wide limiters of the package's warnings about peer input.
#pragma once

#include <memory>

#include "base/clock.h"
#include "base/rate/sometimes.h"

namespace debug::talvex {

// Warnings about malformed tracking tags: at most one a second.
base::rate::Sometimes& MalformedTagWarnings();
// The warning about an unreadable criticality: at most one every 60 seconds.
base::rate::Sometimes& CriticalityWarnings();

// For tests: fresh limiters on `clock`, so the next warning of each kind is written. Single
// test thread, no warning in flight.
void ResetWarningLimitsForTest(std::shared_ptr<const base::Clock> clock);

}  // namespace debug::talvex
