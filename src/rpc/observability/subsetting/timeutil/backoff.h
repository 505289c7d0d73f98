// The delay before a retry: exponential growth from a minimum, capped at a maximum, shortened by
// a random share (jitter) and never below the minimum. Client channels take it for redials and
// the call path for resends. Thread-safe: it reads only the process-wide random source.
#pragma once

#include "base/clock.h"

namespace rpc::observability::subsetting::timeutil {

inline constexpr double kBackoffMultiplier = 1.3;
inline constexpr double kBackoffJitter = 0.4;

// The delay before attempt `n` (0 for the first retry): d = min x multiplier^n, capped at max;
// the result lies in ((1 - jitter) x d, d], truncated to whole nanoseconds and raised to min.
// With the default jitter, n = 0 gives exactly min. A min above max gives min. Any values are
// accepted: the computation is done in doubles and converted back without overflow.
base::Duration Backoff(base::Duration min, base::Duration max, int n, double multiplier = kBackoffMultiplier,
                       double jitter = kBackoffJitter);

}  // namespace rpc::observability::subsetting::timeutil
