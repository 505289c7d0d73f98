/*
 * Converts severities to names and back through one table indexed by the enum's numeric value, so
 * the table's order must follow the enum.
 */
#include "base/log/severity.h"

#include <array>

#include "base/format.h"

namespace base::log {
namespace {

constexpr std::array<std::string_view, kNumSeverities> kNames = {"INFO", "WARNING", "ERROR", "FATAL"};

}  // namespace

std::string SeverityName(Severity s) {
  // Widened to int so that an out-of-range value prints as a number: 7 gives
  // "logsink.Severity(7)".
  const int v = static_cast<int>(s);
  if (v >= 0 && v < kNumSeverities) return std::string(kNames[v]);
  return Sprintf("logsink.Severity(%d)", v);
}

Result<Severity> ParseSeverity(std::string_view text) {
  std::string upper(text);
  // Changes ASCII letters only and trims nothing, so "warning" matches but " warning" does not.
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (int i = 0; i < kNumSeverities; ++i) {
    if (upper == kNames[i]) return static_cast<Severity>(i);
  }
  return Fail(base::Errorf("logsink: invalid severity %q", upper));
}

}  // namespace base::log
