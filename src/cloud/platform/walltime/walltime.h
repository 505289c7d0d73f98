// walltime::Time: an instant of wall-clock time from year 1 to year 9999, with the zone offset
// it was read or written in.
//
// The cloud protocols carry times that the system clock type cannot hold (a retention date in
// year 9999 lies past 2262, the end of a nanosecond time_point), so a Time keeps whole seconds
// since 0001-01-01T00:00:00Z and the nanoseconds within that second. The zero Time is that
// first instant of year 1, and stands for "no time" where a protocol has no value.
//
// Comparisons look at the instant only: two Times in different offsets that name the same
// instant are equal. Parsing and formatting cover RFC 3339 and the three HTTP-date forms of
// RFC 9110. A Time is a plain value: any thread may use its own copies.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace cloud::platform::walltime {

class Time {
 public:
  // The zero Time: 0001-01-01T00:00:00Z.
  constexpr Time() = default;

  // The instant `seconds` and `nanos` after 1970-01-01T00:00:00Z, in UTC. Nanoseconds outside
  // [0, 1e9) carry into the seconds.
  static Time Unix(std::int64_t seconds, std::int64_t nanos = 0);
  // The instant of a system-clock reading, in UTC.
  static Time FromTimePoint(base::TimePoint t);
  // The given civil date and time in the zone `offset_seconds` east of UTC, or an error when a
  // field is out of its range (year 1 to 9999, a day the month has, hour 0 to 23, minute and
  // second 0 to 59, nanos below 1e9, offset within a day).
  static base::Result<Time> FromCivil(int year, int month, int day, int hour, int minute, int second,
                                      int nanos = 0, int offset_seconds = 0);

  bool IsZero() const { return seconds_ == 0 && nanos_ == 0; }

  // Seconds since 1970-01-01T00:00:00Z (negative before) and the nanoseconds within the second.
  std::int64_t UnixSeconds() const;
  int Nanosecond() const { return nanos_; }
  // Nanoseconds since 1970, or nothing when that does not fit in 64 bits (before 1677 or after
  // 2262).
  std::optional<std::int64_t> UnixNanos() const;
  // The system-clock reading of this instant, or nothing outside the range a time_point holds.
  std::optional<base::TimePoint> ToTimePoint() const;

  // The same instant in UTC, or in the zone `offset_seconds` east of UTC.
  Time UTC() const { return In(0); }
  Time In(int offset_seconds) const;
  int OffsetSeconds() const { return offset_; }

  // The civil fields in this Time's zone.
  int Year() const;
  int Month() const;  // 1 to 12
  int Day() const;    // 1 to 31
  int Hour() const;
  int Minute() const;
  int Second() const;
  int Weekday() const;  // 0 Sunday to 6 Saturday

  // The instant `d` later (earlier for a negative d), saturating at the ends of the int64
  // second range.
  Time Add(base::Duration d) const;
  // This instant minus `other`, saturating at the range of a Duration.
  base::Duration Sub(const Time& other) const;

  friend bool operator==(const Time& a, const Time& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.seconds_ <=> b.seconds_; c != 0) return c;
    return a.nanos_ <=> b.nanos_;
  }

 private:
  std::int64_t seconds_ = 0;  // since 0001-01-01T00:00:00Z
  std::int32_t nanos_ = 0;    // [0, 1e9)
  std::int32_t offset_ = 0;   // seconds east of UTC
};

// The current time of `clock`, in UTC.
Time Now(const base::Clock& clock);

// RFC 3339: "2006-01-02T15:04:05Z", "2006-01-02T15:04:05.999999999+07:00". Any number of
// fraction digits is accepted (digits past the ninth are dropped); "T" and "Z" may be lower
// case; the offset is "Z" or ±hh:mm. Leap seconds (second 60), years outside 1 to 9999 and
// days a month does not have are refused with an error that quotes the input.
base::Result<Time> ParseRFC3339(std::string_view text);
// "2006-01-02T15:04:05Z" in whole seconds, "Z" for UTC and ±hh:mm for any other offset.
std::string FormatRFC3339(const Time& t);
// As FormatRFC3339 with the fraction of the second, trailing zeros removed (none when zero).
std::string FormatRFC3339Nano(const Time& t);

// The three HTTP-date forms: IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", the obsolete RFC 850
// form "Sunday, 06-Nov-94 08:49:37 GMT" (two-digit years 69 to 99 are 1969 to 1999, 00 to 68
// are 2000 to 2068) and the asctime form "Sun Nov  6 08:49:37 1994". The result is in UTC.
base::Result<Time> ParseHTTPDate(std::string_view text);
// IMF-fixdate of the instant in GMT.
std::string FormatHTTPDate(const Time& t);

}  // namespace cloud::platform::walltime
