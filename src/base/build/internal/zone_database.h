// The platform's time-zone database, for TimePST: the zone America/Los_Angeles. POSIX systems
// keep it as zoneinfo files (/usr/share/zoneinfo); Windows as its registry's list of zones,
// where it is "Pacific Standard Time" with its rules by year, and reads no file for it.
//
// Any thread.
#pragma once

#include <string>

#include "base/clock.h"
#include "base/result.h"

namespace base::build::internal {

// `t` as TimePST writes it, in America/Los_Angeles; an error when the platform's database has
// no such zone or cannot be read.
Result<std::string> FormatInLosAngeles(TimePoint t);

}  // namespace base::build::internal
