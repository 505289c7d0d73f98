// userconnectionlimitconfig: the per-user connection limits past which a server tells clients
// to go away, from the option rpc_connection_limit_per_user ("user:limit,..."; "-" stands for
// every user not listed, a limit below 0 for none) and override limits that may only lower them.
//
// Init declares the option and registers InitConfig as a start-up function, so the limits take
// effect once the options are parsed. UserLimits is read without a lock from any thread; the
// rest is start-up work.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/flag/cell.h"
#include "base/flag/value.h"
#include "base/result.h"

namespace rpc::observability::policy::userconnectionlimitconfig {

using LimitMap = std::map<std::string, std::int32_t>;

// The pairs of "user:limit,...": an empty text gives no pairs. Errors: "invalid format for %q,
// expected \"user:limit\"", "empty user for %q, expected \"user:limit\"", "duplicate user %q",
// "invalid limit %q: %w" (a limit that is no signed 32-bit decimal).
base::Result<LimitMap> ParseLimitMap(std::string_view text);

// The option value: a refused text keeps the map held before.
class LimitMapValue final : public base::flag::Value {
 public:
  LimitMap Load() const { return map_.Load(); }
  std::any Get() const override { return Load(); }
  base::Error Set(std::string_view text) override;
  // The pairs as "user:limit", sorted by user, joined by ",".
  std::string String() const override;

 private:
  base::flag::Cell<LimitMap> map_;
};

// The limits of one process; the process-wide one is Config().
class LimitConfig {
 public:
  // The option's pairs (the process-wide config's is the option's value).
  LimitMapValue& flag_limits() { return *flag_limits_; }
  const std::shared_ptr<LimitMapValue>& flag_limits_value() { return flag_limits_; }
  // The default limit: the option's limit for "-" once InitConfig ran, else -1 (none).
  std::int32_t DefaultLimit() const;
  // The effective limits (empty until InitConfig runs). Lock-free.
  std::shared_ptr<const LimitMap> UserLimits() const { return user_limits_.load(std::memory_order_acquire); }

  // Takes the default from the option and rebuilds the effective limits.
  void InitConfig();
  // Rebuilds the effective limits: the option's pairs, then each override that lowers its user's
  // limit (others are refused with a WARNING line).
  void UpdateUserLimits();
  // For tests: the override limits, applied by the next UpdateUserLimits.
  void SetOverrideLimitsForTest(LimitMap overrides);

 private:
  void UpdateUserLimitsLocked();

  mutable std::mutex mu_;
  std::int32_t default_limit_ = -1;  // guarded by mu_
  std::shared_ptr<LimitMapValue> flag_limits_ = std::make_shared<LimitMapValue>();
  LimitMap override_limits_;  // guarded by mu_
  std::atomic<std::shared_ptr<const LimitMap>> user_limits_{std::make_shared<const LimitMap>()};
};

// The process-wide limits.
LimitConfig& Config();

// Declares rpc_connection_limit_per_user over Config() and registers Config().InitConfig as a
// start-up function. Start-up thread; once.
void Init();

}  // namespace rpc::observability::policy::userconnectionlimitconfig
