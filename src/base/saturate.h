// Conversions from a real number that never leave the range of the result: NaN gives 0, a value
// past either end of the range (infinities included) gives that end, and any other value is
// truncated toward zero.
#pragma once

#include <cstdint>

#include "base/clock.h"

namespace base {

std::int64_t SaturatingInt64(double x);
// A number of seconds as a duration (whole nanoseconds).
Duration SecondsToDuration(double seconds);

}  // namespace base
