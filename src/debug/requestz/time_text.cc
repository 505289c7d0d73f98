/*
 * Formats time points for the page. The civil fields come from ZoneTime in whole seconds and the
 * fraction from Micros, so the two must split a time at the same second.
 */
#include "debug/requestz/time_text.h"

#include <chrono>

#include "base/format.h"
#include "debug/requestz/page_env.h"

namespace debug::requestz {
namespace {

// The remainder is negative before 1970 and is moved up by one second: -1.25 s gives -250000, then
// 750000, matching ZoneTime, which rounds down to -2 s.
int Micros(base::TimePoint t) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1000000;
  return static_cast<int>(us < 0 ? us + 1000000 : us);
}

}  // namespace

bool OtherDayOfMonth(base::TimePoint a, base::TimePoint b) {
  // Zone offsets and their changes fall on quarter hours, so a day never changes within one.
  const auto quarter_a = std::chrono::floor<std::chrono::minutes>(a).time_since_epoch().count() / 15;
  const auto quarter_b = std::chrono::floor<std::chrono::minutes>(b).time_since_epoch().count() / 15;
  // Saves two zone conversions for close times: 10:07 and 10:14 UTC share a quarter.
  if (quarter_a == quarter_b) return false;
  return ZoneTime(a).tm_mday != ZoneTime(b).tm_mday;
}

std::string DateTimeText(base::TimePoint t) {
  const std::tm tm = ZoneTime(t);
  // tm counts years from 1900 and months from 0.
  return base::Sprintf("%04d/%02d/%02d %02d:%02d:%02d.%06d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec, Micros(t));
}

std::string TimeOfDayText(base::TimePoint t) {
  const std::tm tm = ZoneTime(t);
  return base::Sprintf("%02d:%02d:%02d.%06d", tm.tm_hour, tm.tm_min, tm.tm_sec, Micros(t));
}

std::string CompactDateTimeText(base::TimePoint t) {
  const std::tm tm = ZoneTime(t);
  return base::Sprintf("%04d-%02d-%02d_%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

}  // namespace debug::requestz
