// The logger's option values, read by its sinks on every entry and set by the command-line
// parser (options are declared over these cells by Init). Any thread may read them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/flag/cell.h"
#include "base/log/severity.h"

namespace base::log {

struct Settings {
  flag::Cell<std::string> log_dir;
  flag::Cell<std::string> log_link;
  flag::Cell<std::int64_t> logbuflevel{0};
  flag::Cell<bool> version{false};
  flag::Cell<bool> disable_log_to_disk{false};
  flag::Cell<bool> logtostderr{false};
  flag::Cell<bool> alsologtostderr{false};
  flag::Cell<bool> silent_init{false};
  std::atomic<int> stderr_threshold{static_cast<int>(Severity::kError)};
  std::atomic<std::uint64_t> max_log_bytes{200ull * 1024 * 1024};
};

// The process-wide settings.
Settings& TheSettings();

// Parses a threshold: a severity name in any letter case, or its number 0 to 3; else the
// number parser's error or "Severity %d out of range (min 0, max 3).".
Result<Severity> ParseThreshold(std::string_view text);

}  // namespace base::log
