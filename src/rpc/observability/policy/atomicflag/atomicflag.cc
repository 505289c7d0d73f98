/*
 * Turns flag text into values held in atomics, so that they can be read while Set runs. A failed
 * numeric or boolean Set still stores a value besides returning the error, so the old value is
 * gone.
 */
#include "rpc/observability/policy/atomicflag/atomicflag.h"

#include <limits>

#include "base/flag/parse.h"

namespace rpc::observability::policy::atomicflag {

base::Error Int64Value::Set(std::string_view text) {
  auto parsed = base::flag::ParseInt(text);
  if (parsed) {
    v_.Store(*parsed);
    return {};
  }
  // Text that is no number stores 0; a number out of range stores the nearest limit, so
  // "-99999999999999999999" gives the int64 minimum.
  std::int64_t stored = 0;
  if (base::Is(parsed.error(), base::kErrRange)) {
    stored = text.starts_with('-') ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  v_.Store(stored);
  return parsed.error();
}

base::Error BoolValue::Set(std::string_view text) {
  auto parsed = base::flag::ParseBool(text);
  v_.Store(parsed.value_or(false) ? 1 : 0);
  return parsed ? base::Error() : parsed.error();
}

std::optional<std::string> StringValue::Load() const {
  auto held = v_.load(std::memory_order_acquire);
  // Null means that nothing is stored, which differs from a stored empty string.
  if (!held) return std::nullopt;
  return *held;
}

std::any StringValue::Get() const {
  auto held = Load();
  return held ? std::any(std::move(*held)) : std::any();
}

base::Error StringValue::Set(std::string_view text) {
  v_.store(std::make_shared<const std::string>(text), std::memory_order_release);
  return {};
}

}  // namespace rpc::observability::policy::atomicflag
