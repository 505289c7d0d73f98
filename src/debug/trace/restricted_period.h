// restrictedTracePeriod: the value of option skiro_skeletal_trace_period, an inverse
// probability that must be 0 (off) or a multiple of 1000 up to 500000. A refused Set keeps the
// previous value. Any thread may read it.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/flag/cell.h"
#include "base/flag/value.h"

namespace debug::trace {

inline constexpr std::int64_t kMinRestrictedPeriod = 0;
inline constexpr std::int64_t kMaxRestrictedPeriod = 500000;

class restrictedTracePeriod final : public base::flag::Value {
 public:
  explicit restrictedTracePeriod(std::int64_t period) : period_(period) {}

  std::any Get() const override { return period_.Load(); }
  // Refuses, in this order: empty text, text that is no decimal integer, a negative value, a
  // value that is not a multiple of 1000, a value above 500000.
  base::Error Set(std::string_view text) override;
  std::string String() const override;

  std::int64_t period() const { return period_.Load(); }

 private:
  base::flag::Cell<std::int64_t> period_;
};

}  // namespace debug::trace
