// The three-legged OAuth 2.0 flow (RFC 6749, with PKCE of RFC 7636): tokens on behalf of a user.
//
// Two modes. With a refresh token (user credentials) every token comes from a refresh-token
// grant at the token endpoint; when the endpoint hands out a new refresh token, later grants use
// it. With an authorization handler (a client secrets file plus a caller's handler) every token
// comes from a full sign-in: the provider builds the authorization URL, the handler obtains the
// user's consent and returns the authorization code and the state it got back, and the code is
// exchanged for a token. Either way the provider returned is a token cache (token_cache.h)
// that refreshes ahead of expiry in the background.
//
// Thread-safe: the providers may be called from any number of threads; the stored refresh token
// is read and replaced under a lock. The options are copied at construction.
//
//   Options3LO opts{.ClientID = id, .ClientSecret = secret, .AuthURL = auth, .TokenURL = token,
//                   .AuthStyle = StyleInForm, .RefreshToken = refresh};
//   auto tp = New3LOTokenProvider(&opts);
//   auto token = (*tp)->Token(ctx);
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "cloud/auth/token.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/url/url.h"
#include "cloud/platform/walltime/walltime.h"
#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::auth {

// How the client identity reaches the token endpoint.
enum Style : int {
  StyleUnset = 0,  // rejected by validation
  // "client_id" and "client_secret" in the form body.
  StyleInForm = 1,
  // An HTTP Basic "Authorization" header whose user and password are the form-escaped client ID
  // and secret.
  StyleBasicAuth = 2,
};

// What an authorization handler hands back: the code, and the state the authorization server
// returned with it.
struct AuthorizationResponse {
  std::string Code;
  std::string State;
};

// Obtains the user's consent at the authorization URL it is given. Called on the thread that
// asked for a token, possibly once per refresh.
using AuthorizationHandler = std::function<base::Result<AuthorizationResponse>(const std::string& auth_code_url)>;

struct PKCEOptions {
  // The code challenge, unpadded base64url.
  std::string Challenge{};
  // For example "S256".
  std::string ChallengeMethod{};
  // The plain code verifier.
  std::string Verifier{};
};

struct AuthorizationHandlerOptions {
  // An empty handler counts as no handler at all.
  AuthorizationHandler Handler{};
  // Sent with the authorization URL and expected back from the handler.
  std::string State{};
  std::optional<PKCEOptions> PKCEOpts{};
};

struct Options3LO {
  // Required.
  std::string ClientID{};
  // Required unless an authorization handler is given.
  std::string ClientSecret{};
  // The authorization endpoint; required.
  std::string AuthURL{};
  // The token endpoint; required.
  std::string TokenURL{};
  // Required (not StyleUnset).
  Style AuthStyle = StyleUnset;
  // Required unless an authorization handler is given.
  std::string RefreshToken{};
  std::string RedirectURL{};
  std::vector<std::string> Scopes{};
  // Extra form fields of token requests; the first value of each key is sent.
  platform::url::Values URLParams{};
  // Null: internal::DefaultClient().
  std::shared_ptr<const platform::http::Client> Client{};
  // How long before expiry the cache refreshes; zero means kDefaultExpiryMargin.
  base::Duration EarlyTokenExpiry{};
  // Present with a handler: the sign-in mode.
  std::optional<AuthorizationHandlerOptions> AuthHandlerOpts{};
  // Null: the library's default logger on standard error.
  transport::hurm::internallog::LoggerPtr Logger{};
  // The time source of expiries and of the cache; null is the real clock.
  std::shared_ptr<const base::Clock> Clock{};
};

// The first failing check of `opts` ("auth: options must be provided" for null, then the
// client ID, client secret, auth URL, token URL, auth style and refresh token), or the empty
// error.
base::Error Validate(const Options3LO* opts);

// A token and the refresh token of the same answer ("" when it had none).
struct Answer3LO {
  auth::Token token;
  std::string refresh_token;
};

// The token endpoint's answer: `resp` (its status and Content-Type) with its `body`, read at
// `now`. A form-encoded or text/plain body is read as a query; any other as a JSON object. A
// status outside 2xx, or an answer with an "error" field, fails with the auth error of the
// answer (its OAuth 2.0 error fields when the body could be read); else an unreadable body fails
// ("auth: cannot parse response: ...", "auth: cannot parse json: ..."), as does one without an
// "access_token" or with a negative "expires_in". The metadata of the token is every member of
// the answer.
base::Result<Answer3LO> Parse3LOAnswer(const platform::http::Response& resp, std::string_view body,
                                       const platform::walltime::Time& now);

// A cached provider over the refresh-token grant or, with an authorization handler, over the
// interactive sign-in; or the first validation error.
base::Result<std::shared_ptr<const TokenProvider>> New3LOTokenProvider(const Options3LO* opts);

}  // namespace cloud::auth
