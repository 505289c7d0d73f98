// oauth2: the platform OAuth 2.0 vocabulary that the API clients' old credential path speaks: an
// access token with its extra values, the one-operation token source, the default-credentials
// record (project, token source, credentials document, universe domain) and the error of a
// failed token request.
//
// Credential discovery, credentials from a document, self-signed JWT sources and the reusing
// source are in oauth2/halvane; the authenticating HTTP layer is in transport.h, the gRPC per-call
// credentials in oauth2/grpccreds. Tokens and records are immutable values, shared freely
// between threads; a TokenSource is called from any number of threads at once.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/result.h"
#include "cloud/platform/http/header.h"
#include "cloud/platform/walltime/walltime.h"

namespace cloud::platform::http {
struct Request;
}

namespace cloud::platform::oauth2 {

// How long before its expiry a token counts as expired.
inline constexpr base::Duration kExpiryDelta = std::chrono::seconds(225);

// Values a token carries beside its fields: members of the token answer, markers such as
// "oauth2.halvane.tokenSource". Read-only once a token holds them.
using ExtraValues = std::map<std::string, std::any, std::less<>>;

struct Token {
  std::string AccessToken{};
  // As the token endpoint sent it; Type() is what goes into the Authorization header.
  std::string TokenType{};
  std::string RefreshToken{};
  // The zero Time means the token never expires.
  walltime::Time Expiry{};
  // May be null.
  std::shared_ptr<const ExtraValues> Raw{};

  // "Bearer" for an empty type or any spelling of it, else TokenType as it is.
  std::string Type() const;
  // The extra value under `key`, or null.
  const std::any* Extra(std::string_view key) const;
  // The extra value under `key` when it is a text (std::string), else "".
  std::string ExtraString(std::string_view key) const;
  // A copy of this token carrying `raw` as its extra values.
  Token WithExtra(std::shared_ptr<const ExtraValues> raw) const;
  // Not empty, and it never expires or `clock`'s time is not after Expiry minus kExpiryDelta.
  bool Valid(const base::Clock& clock = *base::RealClock()) const;
  // Sets "Authorization" of `req` to "<Type()> <AccessToken>".
  void SetAuthHeader(http::Request& req) const;
};

class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // A token, or why none could be had. Takes no context: a source that waits bounds the wait
  // itself.
  virtual base::Result<oauth2::Token> Token() const = 0;
};
using TokenSourcePtr = std::shared_ptr<const TokenSource>;

// A token source made of a function (for small adapters and tests).
class TokenSourceFunc final : public TokenSource {
 public:
  using Func = std::function<base::Result<oauth2::Token>()>;
  explicit TokenSourceFunc(Func f) : f_(std::move(f)) {}
  base::Result<oauth2::Token> Token() const override { return f_(); }

 private:
  Func f_;
};

// A source that always returns `token` (a fixed token, or a token handed over by a caller).
TokenSourcePtr StaticTokenSource(oauth2::Token token);

// The default-credentials record.
struct Credentials {
  // May be empty.
  std::string ProjectID{};
  TokenSourcePtr TokenSource{};
  // The credentials document they were made from; empty for the metadata server's credentials.
  std::string JSON{};
  // Null, or a function that answers the universe domain.
  std::function<base::Result<std::string>()> UniverseDomainProvider{};

  // The provider's answer (its error unchanged); no provider or an empty answer is the
  // deployment's default universe domain.
  base::Result<std::string> GetUniverseDomain() const;
};
using CredentialsPtr = std::shared_ptr<const Credentials>;

// A failed token request: what the token endpoint answered and the OAuth 2.0 error fields of its
// answer. Found with base::As<oauth2::RetrieveError>(err).
struct RetrieveError : base::ErrorDetail {
  struct Response {
    int status_code = 0;
    // "400 Bad Request".
    std::string status{};
    http::Header header{};
  };
  // Absent when there was no response.
  std::optional<Response> response{};
  std::string Body{};
  // "error", "error_description" and "error_uri" of the answer.
  std::string ErrorCode{};
  std::string ErrorDescription{};
  std::string ErrorURI{};

  // With a code: `oauth2: "<code>"`, then ` "<description>"` and ` "<uri>"` for those not
  // empty. Without: "oauth2: cannot fetch token: <status>\nResponse: <body>", the status text
  // or, without a response, 0.
  std::string Message() const;
};

// An error with `detail`, its Message as text, wrapping `cause` (may be empty).
base::Error MakeRetrieveError(RetrieveError detail, base::Error cause = base::Error());

}  // namespace cloud::platform::oauth2
