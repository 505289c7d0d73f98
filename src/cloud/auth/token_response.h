// Reading the answers of OAuth 2.0 token endpoints: the raw members of a JSON answer kept as a
// token's metadata, and the expiry that an "expires_in" gives (one reading for every flow).
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "cloud/auth/token.h"
#include "cloud/platform/walltime/walltime.h"

namespace cloud::auth {

// The members of the JSON object `body`, by name (a repeated name keeps its last value): a text
// as std::string, every other value as nlohmann::json, as the two-legged flow keeps them. Null
// when `body` is not a JSON object.
std::shared_ptr<const TokenMetadata> MetadataFromJSON(std::string_view body);

// The expiry that a token answer's "expires_in" of `seconds` gives, counted from `now`: `now`
// plus that many seconds when positive (saturating where a duration ends); nothing for 0, an
// answer that gave no lifetime (each flow says what that means). A negative lifetime is refused
// on every flow, since the token would be stale before it arrived: "auth: invalid "expires_in"
// <seconds> in the token response".
base::Result<std::optional<platform::walltime::Time>> ExpiryFromExpiresIn(const platform::walltime::Time& now,
                                                                          std::int64_t seconds);

}  // namespace cloud::auth
