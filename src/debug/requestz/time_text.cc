#include "debug/requestz/time_text.h"

#include <chrono>

#include "base/format.h"

namespace debug::requestz {
namespace {

int Micros(base::TimePoint t) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1000000;
  return static_cast<int>(us < 0 ? us + 1000000 : us);
}

}  // namespace

std::tm LocalTime(base::TimePoint t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  return tm;
}

bool OtherDayOfMonth(base::TimePoint a, base::TimePoint b) {
  // Zone offsets and their changes fall on quarter hours, so a day never changes within one.
  const auto quarter_a = std::chrono::floor<std::chrono::minutes>(a).time_since_epoch().count() / 15;
  const auto quarter_b = std::chrono::floor<std::chrono::minutes>(b).time_since_epoch().count() / 15;
  if (quarter_a == quarter_b) return false;
  return LocalTime(a).tm_mday != LocalTime(b).tm_mday;
}

std::string DateTimeText(base::TimePoint t) {
  const std::tm tm = LocalTime(t);
  return base::Sprintf("%04d/%02d/%02d %02d:%02d:%02d.%06d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec, Micros(t));
}

std::string TimeOfDayText(base::TimePoint t) {
  const std::tm tm = LocalTime(t);
  return base::Sprintf("%02d:%02d:%02d.%06d", tm.tm_hour, tm.tm_min, tm.tm_sec, Micros(t));
}

}  // namespace debug::requestz
