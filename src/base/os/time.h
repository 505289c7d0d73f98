// Calendar conversions of moments given as whole seconds since 1970-01-01 UTC: into the
// process's local zone, into UTC, and back from UTC fields. The C library's struct tm carries
// the fields; the local zone's offset and abbreviation, which struct tm holds only on some
// platforms, come beside it.
//
// Any thread may call these while nothing changes the process's zone (TZ).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace base::os {

// A moment in the local zone.
struct LocalCivilTime {
  std::tm tm{};                 // the C library's fields (tm_year from 1900, tm_mon from 0)
  std::int64_t utc_offset = 0;  // seconds east of UTC in effect at that moment
  std::string zone;             // the zone's name then ("CET"; Windows names it in full); may be ""
};

// `seconds` in the local zone; nullopt when the C library cannot convert it.
std::optional<LocalCivilTime> LocalTime(std::int64_t seconds);

// `seconds` in UTC; nullopt when the C library cannot convert it.
std::optional<std::tm> UtcTime(std::int64_t seconds);

// The seconds since 1970 of `tm` read as UTC (timegm): out-of-range fields carry over, and
// tm_wday, tm_yday and tm_isdst are not read.
std::int64_t FromUtc(const std::tm& tm);

}  // namespace base::os
