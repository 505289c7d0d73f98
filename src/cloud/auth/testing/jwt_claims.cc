/*
 * Decodes a JWT, bare or behind a case-sensitive "Bearer " prefix, and gives its AdditionalClaims
 * as JSON, or null when decoding fails.
 */
#include "cloud/auth/testing/jwt_claims.h"

#include "cloud/auth/jwt/jwt.h"

namespace cloud::auth::testing {

nlohmann::json JWTClaims(std::string_view token) {
  auto claims = jwt::DecodeJWS(token);
  return claims ? nlohmann::json(claims->AdditionalClaims) : nlohmann::json();
}

nlohmann::json BearerClaims(std::string_view authorization) {
  return authorization.starts_with("Bearer ") ? JWTClaims(authorization.substr(7)) : nlohmann::json();
}

}  // namespace cloud::auth::testing
