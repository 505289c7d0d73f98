/*
 * Counts marker sightings and keeps the end of the current report window, both under one lock.
 */
#include "base/prototextdetection/prototextdetection.h"

#include <chrono>

namespace base::prototextdetection {

void Config::ReportSilentMarker(std::string_view, std::string_view, std::string_view) {
  std::lock_guard<std::mutex> lock(mu_);
  ++sightings_;
  const TimePoint now = (clock_ ? *clock_ : *RealClock()).Now();
  // The end is exclusive: a sighting exactly at it opens a new window, which runs five seconds
  // from that sighting.
  if (window_end_ && now < *window_end_) return;
  window_end_ = now + std::chrono::seconds(5);
}

std::uint64_t Config::sightings() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sightings_;
}

std::optional<TimePoint> Config::window_end() const {
  std::lock_guard<std::mutex> lock(mu_);
  return window_end_;
}

Config& DefaultConfig() {
  static auto* config = new Config();
  return *config;
}

}  // namespace base::prototextdetection
