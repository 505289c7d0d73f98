// Times as requestz shows them, in the page's zone (page_env.h). Any thread.
#pragma once

#include <string>

#include "base/clock.h"

namespace debug::requestz {

// Whether `a` and `b` fall on different days of the month.
bool OtherDayOfMonth(base::TimePoint a, base::TimePoint b);
// "2006/01/02 15:04:05.000000".
std::string DateTimeText(base::TimePoint t);
// "15:04:05.000000".
std::string TimeOfDayText(base::TimePoint t);
// "2006-01-02_15:04:05".
std::string CompactDateTimeText(base::TimePoint t);

}  // namespace debug::requestz
