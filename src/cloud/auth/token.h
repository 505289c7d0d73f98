// Token and TokenProvider: one access token, and the one-operation contract of every kind of
// credentials (service-account assertions, user refresh tokens, the metadata server, external
// accounts, impersonation, ...).
//
// A Token is a plain value; its Metadata map is shared by the tokens a provider makes and is
// never changed once a token carries it. A TokenProvider is called from any number of threads at
// once, also twice at the same time by one token cache (a blocking and a background refresh).
#pragma once

#include <any>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "cloud/platform/walltime/walltime.h"

namespace cloud::auth {

// How long before its expiry a token stops counting as valid.
inline constexpr base::Duration kDefaultExpiryMargin = std::chrono::seconds(225);

// Extra values a provider attaches to its tokens: raw fields of a token response, fixed markers
// such as the token source, the regional access boundary provider. Read-only.
using TokenMetadata = std::map<std::string, std::any, std::less<>>;

struct Token {
  // The token itself, sent as the credential of a request; empty means there is no token.
  std::string Value{};
  // The token type, for example "Bearer".
  std::string Type{};
  // When the token stops being valid; the zero Time means it never expires.
  platform::walltime::Time Expiry{};
  // May be null.
  std::shared_ptr<const TokenMetadata> Metadata{};

  bool IsEmpty() const { return Value.empty(); }
  // False when empty; true when it never expires; otherwise true while `clock`'s time is not
  // after Expiry minus `margin`.
  bool IsValidWithEarlyExpiry(base::Duration margin, const base::Clock& clock = *base::RealClock()) const;
  // IsValidWithEarlyExpiry with kDefaultExpiryMargin.
  bool IsValid(const base::Clock& clock = *base::RealClock()) const {
    return IsValidWithEarlyExpiry(kDefaultExpiryMargin, clock);
  }
  // The text stored under `key` in Metadata, or "" when there is none or it is not a text
  // (std::string).
  std::string MetadataString(std::string_view key) const;
};

class TokenProvider {
 public:
  virtual ~TokenProvider() = default;
  // A token, or why none could be had. Honours `ctx`'s deadline and cancellation while it waits.
  virtual base::Result<auth::Token> Token(const base::ContextPtr& ctx) const = 0;
};

}  // namespace cloud::auth
