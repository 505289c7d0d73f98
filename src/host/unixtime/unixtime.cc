/*
 * Builds wall times from float seconds and gives them the local offset in force at their own
 * instant.
 */
#include "host/unixtime/unixtime.h"

#include <optional>

#include "base/os/time.h"
#include "base/saturate.h"

namespace host::unixtime {

namespace walltime = cloud::platform::walltime;

walltime::Time FromFloatSeconds(double f) {
  const std::int64_t seconds = base::SaturatingInt64(f);
  // For -1.5 the seconds are -1 and the rest -500000000, which Time::Unix folds into second -2
  // plus 500000000.
  const std::int64_t nanos = base::SaturatingInt64((f - static_cast<double>(seconds)) * 1e9);
  return InLocalZone(walltime::Time::Unix(seconds, nanos));
}

walltime::Time InLocalZone(const walltime::Time& t) {
  const std::optional<base::os::LocalCivilTime> local = base::os::LocalTime(t.UnixSeconds());
  // With no local time for the instant, it keeps the offset it came with.
  if (!local) return t;
  return t.In(static_cast<int>(local->utc_offset));
}

}  // namespace host::unixtime
