/*
 * Turns a signed nanosecond count into local times, text and duration values, and a wall time back
 * into a count. Time and String first split the count with SplitSeconds, so a time before 1970
 * still has a non-negative part within the second. The duration methods work on the count itself
 * and take care at the ends of the 64-bit range, where negating or rounding would overflow.
 */
#include "host/tracing/unixtime/unixtime.h"

#include <optional>

#include "base/format.h"
#include "base/os/time.h"
#include "host/unixtime/unixtime.h"

namespace host::tracing::unixtime {
namespace {

using std::chrono::nanoseconds;
namespace walltime = cloud::platform::walltime;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Whole units of `unit` nanoseconds plus the remainder as a fraction.
double InUnits(std::int64_t count, std::int64_t unit) {
  // Both parts carry the count's sign: -1.5e9 by 1e9 gives -1 + -0.5 = -1.5.
  return static_cast<double>(count / unit) + static_cast<double>(count % unit) / static_cast<double>(unit);
}

// The seconds and the nanoseconds within them, the nanoseconds in [0, 1e9).
std::pair<std::int64_t, std::int64_t> SplitSeconds(std::int64_t count) {
  std::int64_t seconds = count / kNanosPerSecond;
  std::int64_t nanos = count % kNanosPerSecond;
  // Division truncates toward zero, so a negative remainder borrows a second: -1 becomes second -1
  // with 999999999 nanoseconds.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  return {seconds, nanos};
}

}  // namespace

walltime::Time Nano::Time() const {
  const auto [seconds, nanos] = SplitSeconds(Duration.count());
  return host::unixtime::InLocalZone(walltime::Time::Unix(seconds, nanos));
}

std::string Nano::String() const {
  const auto [seconds, nanos] = SplitSeconds(Duration.count());
  const std::optional<base::os::LocalCivilTime> zoned = base::os::LocalTime(seconds);
  if (!zoned) return base::Sprintf("%d", Duration.count());
  const std::tm& local = zoned->tm;
  std::string fraction;
  if (nanos != 0) {
    // Nanos of 500000000 gives .500000000 and then .5; a non-zero digit is present, so the
    // trimming stops before the dot.
    fraction = base::Sprintf(".%09d", nanos);
    while (fraction.ends_with('0')) fraction.pop_back();
  }
  const std::int64_t offset_minutes = zoned->utc_offset / 60;
  // The sign is printed apart, so hours and minutes come from the magnitude: -210 minutes prints
  // as -0330.
  const std::int64_t magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return base::Sprintf("%04d-%02d-%02d %02d:%02d:%02d%s %s%02d%02d %s", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, fraction,
                       offset_minutes < 0 ? "-" : "+", magnitude / 60, magnitude % 60, zoned->zone);
}

nanoseconds Nano::Abs() const {
  if (Duration.count() >= 0) return Duration;
  // The lowest count has no positive counterpart in 64 bits, so negating it would overflow.
  if (Duration == nanoseconds::min()) return nanoseconds::max();
  return -Duration;
}

double Nano::Hours() const { return InUnits(Duration.count(), 3600 * kNanosPerSecond); }
double Nano::Minutes() const { return InUnits(Duration.count(), 60 * kNanosPerSecond); }
double Nano::Seconds() const { return InUnits(Duration.count(), kNanosPerSecond); }

nanoseconds Nano::Truncate(nanoseconds m) const {
  if (m.count() <= 0) return Duration;
  return Duration - Duration % m;
}

nanoseconds Nano::Round(nanoseconds m) const {
  if (m.count() <= 0) return Duration;
  const std::int64_t d = Duration.count();
  const std::int64_t step = m.count();
  // |d % step|, and whether it is under half a step (in unsigned arithmetic, which cannot wrap).
  const std::int64_t r = d < 0 ? -(d % step) : d % step;
  // A remainder of exactly half is not under half, so it moves away from zero.
  const bool under_half = static_cast<std::uint64_t>(r) + static_cast<std::uint64_t>(r) < static_cast<std::uint64_t>(step);
  std::int64_t out = 0;
  if (d < 0) {
    if (under_half) return nanoseconds(d + r);
    // For -1.5e9 by 1e9, r is 5e8 and d + (r - step) is -2e9; a sum below the range becomes the
    // lowest count.
    return __builtin_add_overflow(d, r - step, &out) ? nanoseconds::min() : nanoseconds(out);
  }
  if (under_half) return nanoseconds(d - r);
  return __builtin_add_overflow(d, step - r, &out) ? nanoseconds::max() : nanoseconds(out);
}

base::Result<Nano> ToNano(const walltime::Time& t) {
  const std::optional<std::int64_t> count = t.UnixNanos();
  if (!count) return base::Fail(kErrOutOfRange);
  return Nano{nanoseconds(*count)};
}

}  // namespace host::tracing::unixtime
