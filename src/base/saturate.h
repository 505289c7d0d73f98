// Conversions that never leave the range of the result: a value past either end of the range
// gives that end. From a real number, NaN gives 0, infinities count as past an end, and any other
// value is truncated toward zero.
#pragma once

#include <cstdint>

#include "base/clock.h"

namespace base {

std::int64_t SaturatingInt64(double x);
// A number of seconds as a duration (whole nanoseconds).
Duration SecondsToDuration(double seconds);
// A whole number of seconds as a duration.
Duration WholeSecondsToDuration(std::int64_t seconds);

}  // namespace base
