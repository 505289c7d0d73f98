/*
 * Judges whether a token is usable, writes it into a request and turns a failed token request into
 * an error. Valid and SetAuthHeader are independent: the header is written without a look at
 * Expiry, so freshness must be settled before, by the source or the caller.
 */
#include "cloud/platform/oauth2/oauth2.h"

#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/http/request.h"
#include "cloud/transport/hurm/internallog/redact.h"

namespace cloud::platform::oauth2 {

std::string Token::Type() const {
  // Authorization schemes are case-insensitive; servers that send "bearer" mean the standard one.
  if (TokenType.empty() || base::AsciiLower(TokenType) == "bearer") return "Bearer";
  return TokenType;
}

const std::any* Token::Extra(std::string_view key) const {
  // The map's transparent comparator lets find take the string_view as it is. The returned pointer
  // refers into the map, so it lasts only while some token still holds Raw.
  if (!Raw) return nullptr;
  auto it = Raw->find(key);
  return it == Raw->end() ? nullptr : &it->second;
}

std::string Token::ExtraString(std::string_view key) const {
  const std::any* value = Extra(key);
  if (value == nullptr) return "";
  // The pointer form of any_cast answers null on another type instead of throwing; a stored const
  // char* therefore reads as "".
  const auto* text = std::any_cast<std::string>(value);
  return text != nullptr ? *text : "";
}

Token Token::WithExtra(std::shared_ptr<const ExtraValues> raw) const {
  Token copy = *this;
  copy.Raw = std::move(raw);
  return copy;
}

bool Token::Valid(const base::Clock& clock) const {
  if (AccessToken.empty()) return false;
  if (Expiry.IsZero()) return true;
  // The limit itself still passes: with a delta of 225 s, a token expiring in 225 s is valid and
  // one expiring in 224 s is not.
  return !(walltime::Now(clock) > Expiry.Add(-kExpiryDelta));
}

void Token::SetAuthHeader(http::Request& req) const {
  ::cloud::transport::hurm::internallog::RememberSecret(AccessToken);
  req.header.Set("Authorization", Type() + " " + AccessToken);
}

TokenSourcePtr StaticTokenSource(oauth2::Token token) {
  // The captured token is const inside the lambda and copied out on each call, so concurrent
  // callers only read it.
  return std::make_shared<const TokenSourceFunc>([token = std::move(token)]() -> base::Result<oauth2::Token> {
    return token;
  });
}

base::Result<std::string> Credentials::GetUniverseDomain() const {
  if (!UniverseDomainProvider) return deployment::Get().default_universe_domain;
  auto domain = UniverseDomainProvider();
  if (!domain.has_value()) return domain;
  if (domain->empty()) return deployment::Get().default_universe_domain;
  return domain;
}

std::string RetrieveError::Message() const {
  if (ErrorCode.empty()) {
    std::string status = "0";
    // A response without status text is shown by its number, such as 500.
    if (response) status = response->status.empty() ? std::to_string(response->status_code) : response->status;
    return base::Sprintf("oauth2: cannot fetch token: %s\nResponse: %s", status, Body);
  }
  std::string out = base::Sprintf("oauth2: %q", ErrorCode);
  if (!ErrorDescription.empty()) out += base::Sprintf(" %q", ErrorDescription);
  if (!ErrorURI.empty()) out += base::Sprintf(" %q", ErrorURI);
  return out;
}

base::Error MakeRetrieveError(RetrieveError detail, base::Error cause) {
  // The text must be taken before detail is moved from, and argument evaluation order would not
  // ensure that inside the call below.
  std::string message = detail.Message();
  return base::Error::WithDetail(std::move(message), std::make_shared<const RetrieveError>(std::move(detail)),
                                 std::move(cause));
}

}  // namespace cloud::platform::oauth2
