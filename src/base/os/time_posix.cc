#include "base/os/time.h"

namespace base::os {

std::optional<LocalCivilTime> LocalTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  LocalCivilTime out;
  if (::localtime_r(&t, &out.tm) == nullptr) return std::nullopt;
  out.utc_offset = out.tm.tm_gmtoff;
  if (out.tm.tm_zone != nullptr) out.zone = out.tm.tm_zone;
  return out;
}

std::optional<std::tm> UtcTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (::gmtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm;
}

std::int64_t FromUtc(const std::tm& tm) {
  std::tm copy = tm;
  return ::timegm(&copy);
}

}  // namespace base::os
