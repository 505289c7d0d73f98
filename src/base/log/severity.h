// Log severities: INFO, WARNING, ERROR and FATAL, with their names and line letters.
// Pure values and functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base::log {

enum class Severity : std::int8_t { kInfo = 0, kWarning = 1, kError = 2, kFatal = 3 };

inline constexpr int kNumSeverities = 4;

// "INFO", "WARNING", "ERROR", "FATAL"; any other value prints as "logsink.Severity(N)".
std::string SeverityName(Severity s);

// The severity whose name equals the upper-cased text; else "logsink: invalid severity %q"
// with the upper-cased text.
Result<Severity> ParseSeverity(std::string_view text);

}  // namespace base::log
