// Reading the answers of OAuth 2.0 token endpoints: the raw members of a JSON answer kept as a
// token's metadata, and the expiry that an "expires_in" gives.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "cloud/auth/token.h"
#include "cloud/platform/walltime/walltime.h"

namespace cloud::auth {

// The members of the JSON object `body`, by name (a repeated name keeps its last value): a text
// as std::string, every other value as nlohmann::json, as the two-legged flow keeps them. Null
// when `body` is not a JSON object.
std::shared_ptr<const TokenMetadata> MetadataFromJSON(std::string_view body);

// `now` plus `seconds` (negative: before now), saturating where a duration ends.
platform::walltime::Time ExpiryAfter(const platform::walltime::Time& now, std::int64_t seconds);

}  // namespace cloud::auth
