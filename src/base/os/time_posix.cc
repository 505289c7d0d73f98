#include "base/os/time.h"

#include <mutex>

namespace base::os {
namespace {

// The zone's name that localtime_r leaves in tm_zone points into the C library's own list of
// names, which a conversion on another thread may be adding to under a lock of the C library
// that the thread checkers cannot see. The conversion and the copy of the name are made under
// this lock too, so that every read of a name follows its making in a way they can see; the
// C library's conversion takes its own lock anyway, so no caller waits longer for it.
std::mutex local_time_mu;

}  // namespace

std::optional<LocalCivilTime> LocalTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  LocalCivilTime out;
  std::lock_guard lock(local_time_mu);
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
