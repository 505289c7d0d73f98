/*
 * Turns the option text into a map of limits and publishes the effective limits as a snapshot.
 * Option text goes through ParseLimitMap into the LimitMapValue that LimitConfig holds;
 * InitConfig, run at start-up, takes the default limit from it and merges in the override limits.
 * A rebuild holds mu_ while it fills a new map, then swaps the shared pointer, so readers need no
 * lock and keep the map they loaded.
 */
#include "rpc/observability/policy/userconnectionlimitconfig/userconnectionlimitconfig.h"

#include "base/flag/flag.h"
#include "base/flag/parse.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/registry/registry.h"
#include "base/strings.h"

namespace rpc::observability::policy::userconnectionlimitconfig {
namespace {

constexpr std::string_view kDeclarer = "halvane3/rpc/observability/policy/userconnectionlimitconfig.init";
constexpr std::string_view kAnyUser = "-";

}  // namespace

base::Result<LimitMap> ParseLimitMap(std::string_view text) {
  LimitMap out;
  if (text.empty()) return out;
  for (std::string_view piece : base::Split(text, ',')) {
    const std::size_t colon = piece.find(':');
    // Exactly one colon is accepted. The empty piece after the comma in "a:1," has none and fails
    // here too.
    if (colon == std::string_view::npos || piece.find(':', colon + 1) != std::string_view::npos) {
      return base::Fail(base::Errorf("invalid format for %q, expected \"user:limit\"", piece));
    }
    const std::string user(piece.substr(0, colon));
    const std::string_view limit = piece.substr(colon + 1);
    if (user.empty()) return base::Fail(base::Errorf("empty user for %q, expected \"user:limit\"", piece));
    if (out.contains(user)) return base::Fail(base::Errorf("duplicate user %q", user));
    auto parsed = base::flag::ParseDecimal(limit, 32);
    if (!parsed) return base::Fail(base::Errorf("invalid limit %q: %w", limit, parsed.error()));
    // The parse was bounded to 32 bits, so the cast loses nothing.
    out.emplace(user, static_cast<std::int32_t>(*parsed));
  }
  return out;
}

base::Error LimitMapValue::Set(std::string_view text) {
  auto parsed = ParseLimitMap(text);
  if (!parsed) return parsed.error();
  map_.Store(std::move(*parsed));
  return {};
}

std::string LimitMapValue::String() const {
  std::string out;
  for (const auto& [user, limit] : Load()) {
    if (!out.empty()) out += ",";
    out += base::Sprintf("%s:%d", user, limit);
  }
  return out;
}

std::int32_t LimitConfig::DefaultLimit() const {
  std::lock_guard lock(mu_);
  return default_limit_;
}

void LimitConfig::InitConfig() {
  std::lock_guard lock(mu_);
  const LimitMap flags = flag_limits_->Load();
  // Must precede the rebuild, which measures overrides of unlisted users against default_limit_.
  // Without a "-" pair the default stays as it was.
  if (auto any = flags.find(std::string(kAnyUser)); any != flags.end()) default_limit_ = any->second;
  UpdateUserLimitsLocked();
}

void LimitConfig::UpdateUserLimits() {
  std::lock_guard lock(mu_);
  UpdateUserLimitsLocked();
}

void LimitConfig::SetOverrideLimitsForTest(LimitMap overrides) {
  std::lock_guard lock(mu_);
  override_limits_ = std::move(overrides);
}

// The caller holds mu_. The mutex is not recursive, so InitConfig calls this and not
// UpdateUserLimits.
void LimitConfig::UpdateUserLimitsLocked() {
  const LimitMap flags = flag_limits_->Load();
  // Each rebuild starts from the option's pairs, so an override removed since the last one leaves
  // no trace.
  auto limits = std::make_shared<LimitMap>(flags);
  for (const auto& [user, limit] : override_limits_) {
    if (user == kAnyUser) {
      base::log::Warningf("Override for %q is not allowed.", user);
      continue;
    }
    if (limit < 0) {
      base::log::Warningf("Override for limit(%d) < 0 is not allowed.", limit);
      continue;
    }
    auto flag = flags.find(user);
    // With "-:50" an unlisted bob has ceiling 50: an override of 60 is ignored, one of 40 is
    // stored. Below a negative ceiling, which means no limit, every override from 0 up counts as
    // lower.
    const std::int32_t ceiling = flag != flags.end() ? flag->second : default_limit_;
    if (ceiling < 0 || limit < ceiling) {
      (*limits)[user] = limit;
    } else {
      base::log::Warningf("Ignored override limit(%s:%d): the override limits can only lower the limit.", user, limit);
    }
  }
  // Release pairs with the acquire in UserLimits, so a reader that sees the new pointer sees the
  // finished map.
  user_limits_.store(std::move(limits), std::memory_order_release);
}

LimitConfig& Config() {
  static auto* config = new LimitConfig();
  return *config;
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    base::flag::Var(Config().flag_limits_value(), kDeclarer, "rpc_connection_limit_per_user",
                    "Per-user connection limit past which the server sends go-away, as comma-separated "
                    "user:limit pairs; \"-\" matches every user not listed otherwise, and a limit below 0 "
                    "means no limit.");
    halvane::registry::RegisterInit([] { Config().InitConfig(); });
  });
}

}  // namespace rpc::observability::policy::userconnectionlimitconfig
