#include "debug/trace/sampling.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "host/talvexskiro/talvexskiro.h"
#include "rpc/observability/util/hash/hash.h"

namespace debug::trace {

std::uint32_t TimeBucketMask(base::TimePoint now) {
  const std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  // Floored, so that times before 1970 fall in a bucket of 1 to 240 as well.
  const std::int64_t bucket = 1 + ((seconds / 900) % 240 + 240) % 240;
  return static_cast<std::uint32_t>(bucket) << 24;
}

std::uint64_t Threshold(double period) {
  constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
  if (period == 0) return 0;
  if (!(period > 1)) return kAll;
  const double threshold = std::ldexp(1.0, 64) / period;
  // 2^64 itself (period just above 1) does not fit, nor does anything of a NaN or infinite period.
  if (!(threshold < std::ldexp(1.0, 64))) return kAll;
  return static_cast<std::uint64_t>(threshold);
}

bool FingerprintTest(std::uint64_t id, std::int64_t period) {
  if (period < 1) return false;
  std::uint64_t a = id;
  std::uint64_t b = 0xE08C1D668B756F82;
  std::uint64_t c = 0x2B992DDFA23249D6;
  rpc::observability::util::hash::mix64(a, b, c);
  return c < std::numeric_limits<std::uint64_t>::max() / static_cast<std::uint64_t>(period);
}

std::uint64_t OwnInitiatorID(std::uint64_t trace_id) {
  if (host::talvexskiro::AddAnnotationsToSkiro() &&
      FingerprintTest(trace_id, host::talvexskiro::ProtoInverseProbability())) {
    return kOwnQueryCostInitiatorID;
  }
  return kOwnInitiatorID;
}

}  // namespace debug::trace
