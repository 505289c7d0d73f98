/*
 * Turns a token endpoint's JSON answer into a metadata map, and its lifetime in seconds into an
 * expiry time.
 */
#include "cloud/auth/token_response.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "cloud/platform/strictjson/strictjson.h"

namespace cloud::auth {

namespace strictjson = platform::strictjson;

std::shared_ptr<const TokenMetadata> MetadataFromJSON(std::string_view body) {
  auto doc = strictjson::Document::Parse(body);
  if (!doc || doc->root().kind() != strictjson::Kind::kObject) return nullptr;
  auto out = std::make_shared<TokenMetadata>();
  const strictjson::Value root = doc->root();
  for (std::size_t i = 0; i < root.size(); ++i) {
    const strictjson::Value v = root.member(i);
    // Texts are stored as std::string because Token::MetadataString casts to exactly that type; a
    // number such as 3600 is kept as JSON, so MetadataString gives "" for it.
    if (v.kind() == strictjson::Kind::kString) {
      (*out)[root.name(i)] = v.String();
    } else {
      (*out)[root.name(i)] = strictjson::ToSortedJSON(v);
    }
  }
  return out;
}

base::Result<std::optional<platform::walltime::Time>> ExpiryFromExpiresIn(const platform::walltime::Time& now,
                                                                          std::int64_t seconds) {
  if (seconds < 0) return base::Fail(base::Errorf("auth: invalid \"expires_in\" %d in the token response", seconds));
  if (seconds == 0) return std::optional<platform::walltime::Time>();
  // The cap comes before the conversion to a duration, which a larger count would overflow. The
  // cast truncates to whole seconds, so kMax itself still fits.
  constexpr std::int64_t kMax = std::chrono::duration_cast<std::chrono::seconds>(base::Duration::max()).count();
  return std::optional(now.Add(std::chrono::seconds(std::min(seconds, kMax))));
}

}  // namespace cloud::auth
