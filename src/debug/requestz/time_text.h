// Times as requestz shows them, in the process's local zone. Any thread.
#pragma once

#include <ctime>
#include <string>

#include "base/clock.h"

namespace debug::requestz {

// The civil fields of `t` in the local zone.
std::tm LocalTime(base::TimePoint t);
// Whether `a` and `b` fall on different days of the month in the local zone.
bool OtherDayOfMonth(base::TimePoint a, base::TimePoint b);
// "2006/01/02 15:04:05.000000".
std::string DateTimeText(base::TimePoint t);
// "15:04:05.000000".
std::string TimeOfDayText(base::TimePoint t);

}  // namespace debug::requestz
