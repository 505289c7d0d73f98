// base::prototextdetection: counters of text-format parses and of sightings of the tokenizer's
// silent marker (a value preceded directly by ": \t " or, without a colon, by " \t ").
//
// The counters are the only result and nothing in this system reads them; no text-format
// decoder of the C++ runtime reports to them. Thread-safe: the parse counter is atomic, the
// sightings and the report window are guarded by the Config's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/clock.h"

namespace base::prototextdetection {

class Config {
 public:
  // `clock` null means base::RealClock().
  explicit Config(std::shared_ptr<const Clock> clock = nullptr) : clock_(std::move(clock)) {}

  // Counts one text-format parse.
  void CountParse() { parses_.fetch_add(1, std::memory_order_relaxed); }
  // Counts one sighting of the silent marker in field `field` of message `holder` while
  // parsing `message`; opens a new 5-second report window when the current one has ended.
  // The names are not recorded.
  void ReportSilentMarker(std::string_view message, std::string_view holder, std::string_view field);

  std::uint64_t parses() const { return parses_.load(std::memory_order_relaxed); }
  std::uint64_t sightings() const;
  std::optional<TimePoint> window_end() const;

 private:
  std::shared_ptr<const Clock> clock_;
  std::atomic<std::uint64_t> parses_{0};
  mutable std::mutex mu_;
  std::uint64_t sightings_ = 0;         // guarded by mu_
  std::optional<TimePoint> window_end_;  // guarded by mu_; unset at first
};

// The Config a decoder uses when its caller gives none.
Config& DefaultConfig();

}  // namespace base::prototextdetection
