/*
 * Turns option text into a period, storing it only after the last check has passed.
 */
#include "debug/trace/restricted_period.h"

#include "base/flag/parse.h"
#include "base/format.h"

namespace debug::trace {

base::Error restrictedTracePeriod::Set(std::string_view text) {
  if (text.empty()) return base::Error("empty string is not a valid restrictedTracePeriod");
  const base::Result<std::int64_t> period = base::flag::ParseDecimal(text);
  if (!period) return period.error();
  // Zero passes this check and the next, so skeletal tracing can be switched off.
  if (*period < kMinRestrictedPeriod) return base::Errorf("period value must be greater than %d", kMinRestrictedPeriod);
  // 1500 leaves 500 and is refused here; 501000 passes and fails at the upper limit.
  if (*period % 1000 != 0) return base::Error("period values must be a multiple of 1000");
  if (*period > kMaxRestrictedPeriod) return base::Errorf("period value must be <= %d", kMaxRestrictedPeriod);
  period_.Store(*period);
  return base::Error();
}

std::string restrictedTracePeriod::String() const { return base::Sprintf("%d", period_.Load()); }

}  // namespace debug::trace
