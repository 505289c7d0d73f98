// External-account credentials: access tokens of the cloud for a workload that holds an identity
// of another provider, without a service-account key. NewTokenProvider checks the options,
// chooses the source of subject tokens and returns a token cache over the exchange step: every
// refresh fetches a fresh subject token and trades it at the security token service. With an
// impersonation URL the exchanged token (asked only for the cloud-platform scope) then buys a
// token of that service account with the caller's scopes; each of the two tokens has a cache of
// its own, so they are refreshed independently.
//
//   externalaccount::Options o{.Audience = aud, .SubjectTokenType = type,
//                              .CredentialSource = src, .Client = client};
//   auto tp = externalaccount::NewTokenProvider(o);  // fills o.TokenURL
//
// NewTokenProvider writes into the options it is given, so one record must not be shared by
// concurrent constructions. What it returns is thread-safe. Nothing is retried here: a failed
// refresh is tried again when the cache next needs a token.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/result.h"
#include "cloud/auth/credentials/externalaccount/options.h"
#include "cloud/auth/token.h"

namespace cloud::auth::credentials::externalaccount {

// The time-out of a credential command when the configuration gives none, and the range a given
// one must lie in (both ends included).
inline constexpr base::Duration kExecutableDefaultTimeout = std::chrono::seconds(30);
inline constexpr base::Duration kExecutableMinimumTimeout = std::chrono::seconds(5);
inline constexpr base::Duration kExecutableMaximumTimeout = std::chrono::seconds(120);

// The token provider of `opts`: validate, resolveTokenURL (a null Client then becomes the default
// client, with IsDefaultClient set), newSubjectTokenProvider and client in that order (their
// errors returned), then the exchange step in a token cache, or with
// ServiceAccountImpersonationURL the impersonation of that account in a second cache; in that
// case the options' Scopes become the cloud-platform scope alone, and the caller's scopes go to
// the impersonation call. The impersonation options' own checks come last.
base::Result<std::shared_ptr<const TokenProvider>> NewTokenProvider(Options& opts);

// The first failing check: the audience, the subject-token type, a workforce-pool user project
// with an audience that names no workforce pool, then exactly one source of subject tokens.
base::Error validate(const Options& opts);

// An empty TokenURL becomes the security token service's token endpoint in the options' universe
// domain (the default universe when empty); a given one is kept.
void resolveTokenURL(Options& opts);

// The source of subject tokens that the options name: a caller's AWS supplier, then a caller's
// subject-token supplier, then the credential source (an AWS environment, a file, a URL, a
// command or a certificate, in that order).
base::Result<std::unique_ptr<const subjectTokenProvider>> newSubjectTokenProvider(const Options& opts);

// The client of the exchange: the mutual-TLS client of the certificate source when the options
// have one and either Client is the library's default or a configuration location is given;
// otherwise Client itself (a caller's own client stays unchanged with the default certificate
// configuration).
base::Result<std::shared_ptr<const platform::http::Client>> client(const Options& opts);

// The "x-hlvn-api-client" value of an exchange through a source of type `source_type`.
std::string metricsHeaderValue(const Options& opts, std::string_view source_type);

// The exchange step: one subject token, one exchange. Reads only values that no longer change,
// so two refreshes may run it at once.
class tokenProvider final : public TokenProvider {
 public:
  // REQUIRES: `stp` is not null; `opts` passed validate and resolveTokenURL.
  tokenProvider(std::shared_ptr<const platform::http::Client> client,
                std::shared_ptr<const transport::hurm::internallog::Logger> logger, Options opts,
                std::shared_ptr<const subjectTokenProvider> stp,
                std::shared_ptr<const base::Clock> clock = base::RealClock());

  // The exchanged token, of the answer's type, expiring "expires_in" seconds after the answer
  // came (0 or less is refused). Errors of the source and of the exchange come back unchanged.
  base::Result<auth::Token> Token(const base::ContextPtr& ctx) const override;

 private:
  const std::shared_ptr<const platform::http::Client> client_;
  const std::shared_ptr<const transport::hurm::internallog::Logger> logger_;
  const Options opts_;
  const std::shared_ptr<const subjectTokenProvider> stp_;
  const std::shared_ptr<const base::Clock> clock_;
  // The metrics header value, the same for every exchange.
  const std::string metrics_;
};

}  // namespace cloud::auth::credentials::externalaccount
