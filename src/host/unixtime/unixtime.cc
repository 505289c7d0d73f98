#include "host/unixtime/unixtime.h"

#include <time.h>

#include "base/saturate.h"

namespace host::unixtime {

namespace walltime = cloud::platform::walltime;

walltime::Time FromFloatSeconds(double f) {
  const std::int64_t seconds = base::SaturatingInt64(f);
  const std::int64_t nanos = base::SaturatingInt64((f - static_cast<double>(seconds)) * 1e9);
  return InLocalZone(walltime::Time::Unix(seconds, nanos));
}

walltime::Time InLocalZone(const walltime::Time& t) {
  const time_t when = static_cast<time_t>(t.UnixSeconds());
  struct tm local;
  if (::localtime_r(&when, &local) == nullptr) return t;
  return t.In(static_cast<int>(local.tm_gmtoff));
}

}  // namespace host::unixtime
