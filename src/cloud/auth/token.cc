/*
 * Judges whether a token is still usable at a clock's time and reads text out of its optional
 * metadata.
 */
#include "cloud/auth/token.h"

namespace cloud::auth {

bool Token::IsValidWithEarlyExpiry(base::Duration margin, const base::Clock& clock) const {
  if (IsEmpty()) return false;
  if (Expiry.IsZero()) return true;
  // With a 225-second margin, an Expiry of 12:00:00 keeps the token valid through 11:56:15.
  return !(platform::walltime::Now(clock) > Expiry.Add(-margin));
}

std::string Token::MetadataString(std::string_view key) const {
  if (!Metadata) return "";
  auto it = Metadata->find(key);
  if (it == Metadata->end()) return "";
  if (const auto* text = std::any_cast<std::string>(&it->second)) return *text;
  return "";
}

}  // namespace cloud::auth
