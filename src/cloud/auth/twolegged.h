// The two-legged OAuth flow: a service account's private key turned into access tokens (or ID
// tokens) with the JWT-bearer grant (RFC 7523). Each Token call signs a new assertion with the
// key, posts it to the token endpoint and reads the answer; nothing is kept between calls, so
// callers wrap the provider in the token cache (token_cache.h).
//
//   auto opts = std::make_shared<auth::Options2LO>();
//   opts->Email = "sa@project.example"; opts->PrivateKey = key; opts->TokenURL = url;
//   auto provider = auth::New2LOTokenProvider(opts);
//
// A provider may be used from any number of threads at once; its options must not change
// once it is made.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/result.h"
#include "cloud/auth/jwt/jwt.h"
#include "cloud/auth/token.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/walltime/walltime.h"
#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::auth {

struct Options2LO {
  // The service account's e-mail address, the assertion's "iss". Required.
  std::string Email{};
  // The private key, PEM or DER (internal::ParseKey). Required.
  base::Bytes PrivateKey{};
  // The token endpoint, also the assertion's "aud" unless Audience is set. Required.
  std::string TokenURL{};
  // The assertion header's "kid".
  std::string PrivateKeyID{};
  // The user to act for ("sub").
  std::string Subject{};
  // Joined with single blanks into "scope".
  std::vector<std::string> Scopes{};
  // The assertion's lifetime from now; zero or negative: 3600 seconds from 10 seconds ago.
  base::Duration Expires{};
  // Replaces TokenURL as "aud" when not empty.
  std::string Audience{};
  // Further claims of the assertion.
  jwt::ClaimMap PrivateClaims{};
  // Carried for the credentials that hold this provider; the flow itself does not use it.
  std::string UniverseDomain{};
  // Null: internal::DefaultClient().
  std::shared_ptr<const platform::http::Client> Client{};
  // Return the answer's ID token instead of its access token.
  bool UseIDToken = false;
  // Null: the default logger on standard error.
  transport::hurm::internallog::LoggerPtr Logger{};
  // The time source of the assertion's times and the token's expiry; null is the real clock.
  std::shared_ptr<const base::Clock> Clock{};

  // The first of: "auth: email must be provided", "auth: private key must be provided",
  // "auth: token URL must be provided"; empty when the options are complete.
  base::Error validate() const;
};

// The token in the token endpoint's successful answer `body`, read at `now`: its
// "access_token" and "token_type", every member as metadata, an expiry "expires_in" seconds from
// `now` (none for 0; a negative one is refused), or the expiry of the "id_token" when there is
// one; with `use_id_token` the ID token is the value, and an answer without one fails ("auth:
// response doesn't have JWT token"). Other errors: "auth: cannot fetch token: <why>" for an
// answer that is not a JSON object of these types, "auth: error decoding JWT token: <why>".
base::Result<Token> Parse2LOAnswer(std::string_view body, const platform::walltime::Time& now, bool use_id_token);

// A provider of tokens by the two-legged flow with `opts` (kept, not copied), or the first
// validation error ("auth: options must be provided" for null).
base::Result<std::shared_ptr<const TokenProvider>> New2LOTokenProvider(std::shared_ptr<const Options2LO> opts);

}  // namespace cloud::auth
