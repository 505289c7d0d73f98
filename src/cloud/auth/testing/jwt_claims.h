// The claims of JWTs a test receives, read without checking their signatures.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace cloud::auth::testing {

// The claims of `token`; null when it is not a JWT.
nlohmann::json JWTClaims(std::string_view token);

// The claims of the JWT that an Authorization value "Bearer <jwt>" carries; null otherwise.
nlohmann::json BearerClaims(std::string_view authorization);

}  // namespace cloud::auth::testing
