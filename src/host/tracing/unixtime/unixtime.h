// unixtime (tracing): Nano, a point in time as a signed 64-bit count of nanoseconds since
// 1970-01-01T00:00:00 UTC, the time type of span and annotation times. 0 is the epoch and also
// means "not set". The duration methods read the count as a duration. A plain value; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "cloud/platform/walltime/walltime.h"

namespace host::tracing::unixtime {

// The one error of a time outside what a Nano can hold; compare with base::Is.
inline constexpr base::Sentinel kErrOutOfRange{"time is outside the range 1970-01-01±292 years"};

struct Nano {
  // Nanoseconds since the epoch.
  std::chrono::nanoseconds Duration{0};

  bool IsZero() const { return Duration.count() == 0; }
  // The point in time, in the local zone.
  cloud::platform::walltime::Time Time() const;
  // Time() in the local zone as "2006-01-02 15:04:05.999999999 -0700 MST": the fraction only as
  // far as it has non-zero digits.
  std::string String() const;

  // The count read as a duration. Hours, Minutes and Seconds are whole units plus the remainder
  // as a fraction; Truncate and Round leave the value as it is for m <= 0; Round rounds halves
  // away from zero and saturates; Abs of the most negative count is the most positive one.
  std::chrono::nanoseconds Abs() const;
  double Hours() const;
  double Minutes() const;
  double Seconds() const;
  std::int64_t Milliseconds() const { return Duration.count() / 1'000'000; }
  std::int64_t Microseconds() const { return Duration.count() / 1'000; }
  std::int64_t Nanoseconds() const { return Duration.count(); }
  std::chrono::nanoseconds Truncate(std::chrono::nanoseconds m) const;
  std::chrono::nanoseconds Round(std::chrono::nanoseconds m) const;

  friend bool operator==(const Nano&, const Nano&) = default;
};

// The Nano of `t`, or kErrOutOfRange when the count does not fit 64 bits.
base::Result<Nano> ToNano(const cloud::platform::walltime::Time& t);

}  // namespace host::tracing::unixtime
