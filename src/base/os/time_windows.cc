// Windows' C run-time converts with localtime_s and gmtime_s, up to the year 3000. Its struct tm
// has no offset or zone name: the offset is the difference between the local fields read as UTC
// and the moment, and the name is the run-time's standard or daylight name of the zone (in full,
// such as "W. Europe Standard Time"), which msvcrt.dll keeps in _tzname once localtime_s has read
// the zone (it has no _get_tzname). Fields are read as UTC by the civil calendar of
// std::chrono, since the run-time's _mkgmtime stops at the year 3000 too and a certificate
// without an expiry date ends in 9999.
#include "base/os/time.h"

#include <time.h>

#include <chrono>

namespace base::os {

std::optional<LocalCivilTime> LocalTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  LocalCivilTime out;
  if (::localtime_s(&out.tm, &t) != 0) return std::nullopt;
  out.utc_offset = FromUtc(out.tm) - seconds;
  if (const char* name = ::_tzname[out.tm.tm_isdst > 0 ? 1 : 0]) out.zone = name;
  return out;
}

std::optional<std::tm> UtcTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (::gmtime_s(&tm, &t) != 0) return std::nullopt;
  return tm;
}

std::int64_t FromUtc(const std::tm& tm) {
  std::int64_t year = tm.tm_year + std::int64_t{1900} + tm.tm_mon / 12;
  int month = tm.tm_mon % 12;
  if (month < 0) {
    month += 12;
    --year;
  }
  const std::chrono::sys_days first{std::chrono::year(static_cast<int>(year)) /
                                    std::chrono::month(static_cast<unsigned>(month + 1)) / 1};
  const std::int64_t days = first.time_since_epoch().count() + tm.tm_mday - 1;
  return days * 86400 + tm.tm_hour * std::int64_t{3600} + tm.tm_min * std::int64_t{60} + tm.tm_sec;
}

}  // namespace base::os
