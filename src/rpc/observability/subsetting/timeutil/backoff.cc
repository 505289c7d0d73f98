/*
 * Computes a retry delay in doubles: grow, cap, cut by a random share, then raise to the minimum.
 */
#include "rpc/observability/subsetting/timeutil/backoff.h"

#include "base/rand/rand.h"
#include "base/saturate.h"

namespace rpc::observability::subsetting::timeutil {

base::Duration Backoff(base::Duration min, base::Duration max, int n, double multiplier, double jitter) {
  double d = static_cast<double>(min.count());
  const double cap = static_cast<double>(max.count());
  // A NaN on either side ends the growth at once.
  for (; d < cap && n > 0; --n) d *= multiplier;
  if (d > cap) d = cap;
  constexpr std::uint64_t kLow53 = (std::uint64_t{1} << 53) - 1;
  // Scaling 53 random bits by 2^-53 is exact in a double and keeps u in [0, 1), so u never reaches
  // 1.
  const double u = static_cast<double>(base::rand::Uint64() & kLow53) * 0x1p-53;
  const base::Duration r(base::SaturatingInt64(d - (jitter * d) * u));
  return r < min ? min : r;
}

}  // namespace rpc::observability::subsetting::timeutil
