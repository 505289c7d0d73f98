/*
 * Clamps before converting, because casting an out-of-range double to an integer is undefined
 * behaviour, and so is signed overflow.
 */
#include "base/saturate.h"

#include <cmath>
#include <limits>

namespace base {

std::int64_t SaturatingInt64(double x) {
  if (std::isnan(x)) return 0;
  // 2^63 is exact as a double; every double below it converts.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (x >= kTwo63) return INT64_MAX;
  if (x <= -kTwo63) return INT64_MIN;
  return static_cast<std::int64_t>(x);
}

Duration SecondsToDuration(double seconds) { return Duration(SaturatingInt64(seconds * 1e9)); }

Duration WholeSecondsToDuration(std::int64_t seconds) {
  // 9223372036 with 64-bit nanoseconds: one second more would overflow the conversion below, so it
  // gives Duration::max().
  constexpr std::int64_t kMax = std::numeric_limits<Duration::rep>::max() / 1'000'000'000;
  if (seconds > kMax) return Duration::max();
  if (seconds < -kMax) return Duration::min();
  return std::chrono::seconds(seconds);
}

}  // namespace base
