// stsexchange: the two grants of the security token service's token endpoint. ExchangeToken
// trades a subject token for an access token (OAuth 2.0 token exchange, RFC 8693) for external
// accounts; RefreshAccessToken trades a refresh token for a new access token for external-account
// authorized users. Both send one form-encoded POST, with the client's credentials in the form or
// in a Basic "Authorization" header, and decode one JSON answer.
//
//   stsexchange::ExchangeOptions o{.Client = client, .TokenURL = url,
//                                  .Request = {.Audience = aud, .SubjectToken = t, ...}};
//   auto answer = stsexchange::ExchangeToken(ctx, o);
//
// Stateless; any thread. The options are read only: each call sends a header set of its own, made
// from a copy of ExchangeOptions::Headers. No retries. The debug records of a call leave out the
// credentials it carries (the Authorization value, the subject, refresh and access tokens and the
// client secret).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/result.h"
#include "cloud/auth/oauth3lo.h"
#include "cloud/platform/http/header.h"
#include "cloud/platform/url/url.h"

namespace cloud::platform::http {
class Client;
}
namespace cloud::transport::hurm::internallog {
class Logger;
}

namespace cloud::auth::credentials::stsexchange {

// The grant types and the token type the form always carries.
inline constexpr std::string_view kGrantTypeTokenExchange = "urn:ietf:params:oauth:grant-type:token-exchange";
inline constexpr std::string_view kRequestedTokenTypeAccessToken = "urn:ietf:params:oauth:token-type:access_token";
inline constexpr std::string_view kGrantTypeRefreshToken = "refresh_token";

// Never sent.
struct ActingParty {
  std::string ActorToken{};
  std::string ActorTokenType{};
};

// What ExchangeToken exchanges. GrantType, RequestedTokenType, Resource and ActingParty are kept
// for callers: the form always carries the fixed grant and token types above.
struct TokenRequest {
  stsexchange::ActingParty ActingParty{};
  std::string GrantType{};
  std::string Resource{};
  std::string Audience{};
  std::vector<std::string> Scope{};
  std::string RequestedTokenType{};
  std::string SubjectToken{};
  std::string SubjectTokenType{};
};

// The answer; absent members leave their zero values, unknown ones are ignored.
struct TokenResponse {
  std::string AccessToken{};      // "access_token"
  std::string IssuedTokenType{};  // "issued_token_type"
  std::string TokenType{};        // "token_type"
  std::int64_t ExpiresIn = 0;     // "expires_in", seconds
  std::string Scope{};            // "scope"
  std::string RefreshToken{};     // "refresh_token"
};

// The Secure Token Server's successful answer `body`, a JSON object; else "credentials: failed
// to unmarshal response body from Secure Token Server: <why>".
base::Result<TokenResponse> ParseTokenResponse(std::string_view body);

struct ClientAuthentication {
  Style AuthStyle = StyleUnset;
  std::string ClientID{};
  std::string ClientSecret{};

  // Adds the client's credentials: nothing when ClientID or ClientSecret is empty or either
  // target is null; with StyleBasicAuth the header "Authorization" = "Basic " and the padded
  // standard Base64 of "<id>:<secret>" joined as they are; with any other style the form fields
  // "client_id" and "client_secret".
  void InjectAuthentication(platform::url::Values* form, platform::http::Header* headers) const;
};

struct ExchangeOptions {
  // Sends the request. Required.
  std::shared_ptr<const platform::http::Client> Client{};
  // Null: the logger the environment selects, on standard error.
  std::shared_ptr<const transport::hurm::internallog::Logger> Logger{};
  std::string TokenURL{};
  // Read by ExchangeToken.
  TokenRequest Request{};
  ClientAuthentication Authentication{};
  // Added to the request (a copy: client authentication writes into that).
  platform::http::Header Headers{};
  // Sent as the JSON object in the form field "options", keys sorted, when present.
  std::optional<std::map<std::string, nlohmann::json>> ExtraOptions{};
  // Read by RefreshAccessToken.
  std::string RefreshToken{};
};

// The token-exchange grant: "audience", "grant_type", "requested_token_type", "scope" (the scopes
// joined by blanks, sent also when empty), "subject_token", "subject_token_type" and "options".
base::Result<TokenResponse> ExchangeToken(const base::ContextPtr& ctx, const ExchangeOptions& options);

// The refresh-token grant: "grant_type" = "refresh_token" and "refresh_token".
base::Result<TokenResponse> RefreshAccessToken(const base::ContextPtr& ctx, const ExchangeOptions& options);

}  // namespace cloud::auth::credentials::stsexchange
