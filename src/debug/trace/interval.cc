/*
 * Keeps the sampling period in force in one atomic pointer to an immutable value. ApplyOverride
 * and StoreBaseInterval put in a new value, and CurrentInterval reads it and retires an override
 * that has run out. No timer is involved: expiry takes effect at the next read.
 */
#include "debug/trace/interval.h"

#include <atomic>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <string>

#include "base/flag/parse.h"
#include "base/format.h"
#include "debug/trace/clock.h"
#include "debug/trace/options.h"

namespace debug::trace {
namespace {

using std::chrono::seconds;

constexpr seconds kMinOverride{1};
constexpr seconds kMaxOverride{600};

// Null until the first store. Never deleted, so late readers during shutdown still find it.
std::atomic<std::shared_ptr<const samplingInterval>>& Stored() {
  static auto* stored = new std::atomic<std::shared_ptr<const samplingInterval>>();
  return *stored;
}

// Copies the option's value, so a later change of the option does not show until the base is
// stored again.
std::shared_ptr<const samplingInterval> BaseInterval() {
  return std::make_shared<const samplingInterval>(samplingInterval{.period = TracePeriodOption(), .expiration = std::nullopt});
}

// An unsigned decimal integer that fits 64 bits, nothing else (no sign, no spaces).
std::optional<std::uint64_t> ParseDecimalUint64(std::string_view text) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that is no digit, so "12x" is caught by the end check;
  // "-3" and values past 64 bits come back as errors.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

samplingInterval CurrentInterval() {
  std::shared_ptr<const samplingInterval> stored = Stored().load();
  if (!stored) return samplingInterval{.period = TracePeriodOption(), .expiration = std::nullopt};
  // Strictly before: at the exact moment of expiration the override is already over.
  if (!stored->expiration || TraceClock().Now() < *stored->expiration) return *stored;
  // Expired. An override stored meanwhile stays.
  std::shared_ptr<const samplingInterval> base = BaseInterval();
  // Swaps only if the slot still holds the pointer loaded above. Either way this caller returns
  // the base it has just made.
  Stored().compare_exchange_strong(stored, base);
  return *base;
}

void StoreBaseInterval() { Stored().store(BaseInterval()); }

void ClearIntervalForTest() { Stored().store(nullptr); }

base::Error ApplyOverride(const web::Request& r) {
  // Every check that can fail comes before the store, so a refused request leaves the interval in
  // force untouched.
  const std::string override = r.FormValue("override");
  if (override.empty()) return base::Error();
  if (override == "reset") {
    StoreBaseInterval();
    return base::Error();
  }
  if (override != "start") {
    return base::Errorf("unknown override request %s; only \"Start\" and \"Reset\" are supported", override);
  }
  const std::string duration_text = r.FormValue("duration");
  if (duration_text.empty()) return base::Error("must enter duration to override sampling period");
  base::Result<std::chrono::nanoseconds> duration = base::flag::ParseDuration(duration_text);
  if (!duration) return duration.error();
  // "100ms" or a negative duration becomes 1 s, and "1h" becomes 600 s.
  const std::chrono::nanoseconds length = std::clamp<std::chrono::nanoseconds>(*duration, kMinOverride, kMaxOverride);
  const std::optional<std::uint64_t> asked = ParseDecimalUint64(r.FormValue("samplingperiod"));
  // An explicit 0 becomes 1, while a 0 that comes from the option is kept.
  const std::uint64_t period = !asked ? TracePeriodOption() : *asked == 0 ? 1 : *asked;
  Stored().store(std::make_shared<const samplingInterval>(
      samplingInterval{.period = period, .expiration = TraceClock().Now() + length}));
  return base::Error();
}

}  // namespace debug::trace
