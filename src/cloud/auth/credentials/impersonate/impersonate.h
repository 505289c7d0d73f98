// impersonate: tokens of a service account minted by the IAM credentials service on behalf of
// other credentials. Options is an access-token provider whose source credentials authorise a
// generateAccessToken call to a configured URL; IDTokenIAMOptions mints ID tokens with
// generateIdToken in the universe of the credentials; ExtractServiceAccountEmail reads the target
// account out of an impersonation URL.
//
// Both providers are immutable once built and hold no state between calls, so any number of
// threads may call Token at once; callers normally wrap them in a token cache. Debug records of
// the exchanges never carry the Authorization header or the minted tokens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cloud/auth/property.h"
#include "cloud/auth/token.h"
#include "cloud/platform/walltime/walltime.h"

namespace cloud::platform::http {
class Client;
}
namespace cloud::transport::hurm::internallog {
class Logger;
}

namespace cloud::auth::credentials::impersonate {

// Access-token impersonation.
struct Options final : TokenProvider {
  // The source credentials; required.
  std::shared_ptr<const TokenProvider> Tp;
  // The full generateAccessToken URL of the target service account; required.
  std::string URL;
  std::vector<std::string> Scopes;
  // The delegation chain, in order.
  std::vector<std::string> Delegates;
  // The lifetime asked for; 0 asks for 3600 seconds.
  std::int64_t TokenLifetimeSeconds = 0;
  // Null: a new default client per call.
  std::shared_ptr<const platform::http::Client> Client;
  // Null: the logger the environment selects, on standard error.
  std::shared_ptr<const transport::hurm::internallog::Logger> Logger;
  // The universe domain of the configuration; minting does not read it (URL is complete).
  std::string UniverseDomain;

  // The first missing requirement: "credentials: missing required 'source_credentials' field in
  // impersonated credentials", then the same for 'service_account_impersonation_url'.
  base::Error Validate() const;

  // POSTs {"delegates", "lifetime", "scope"} (empty members left out) to URL with the source
  // token, and returns the answer's "accessToken" as a Bearer token expiring at "expireTime".
  // The source's error comes back unchanged; the others start with "credentials: ".
  // REQUIRES: Validate() succeeded.
  base::Result<auth::Token> Token(const base::ContextPtr& ctx) const override;
};

// The body of a generateIdToken call.
struct GenerateIDTokenRequest {
  std::string Audience;
  // Always sent.
  bool IncludeEmail = false;
  std::vector<std::string> Delegates;
};

// ID-token minting for ServiceAccountEmail in the universe UniverseDomain gives.
struct IDTokenIAMOptions final : TokenProvider, GenerateIDTokenRequest {
  // Must authenticate the call itself: nothing here adds credentials. Null: a default client.
  std::shared_ptr<const platform::http::Client> Client;
  // Null: the logger the environment selects, on standard error.
  std::shared_ptr<const transport::hurm::internallog::Logger> Logger;
  // Null: the deployment's default universe domain.
  std::shared_ptr<const CredentialsPropertyProvider> UniverseDomain;
  std::string ServiceAccountEmail;

  // The answer's "token", untyped, expiring one hour after it was received. The universe-domain
  // provider's error comes back unchanged; the others start with "impersonate: ".
  base::Result<auth::Token> Token(const base::ContextPtr& ctx) const override;
};

// The generateAccessToken answer `body`: its "accessToken" as a Bearer token expiring at its
// "expireTime" (RFC 3339). Else "credentials: unable to parse response: <why>" for a body that
// is not a JSON object with texts there, "credentials: unable to parse expiry: <why>".
base::Result<auth::Token> ParseAccessTokenAnswer(std::string_view body);

// The generateIdToken answer `body` received at `now`: its "token", untyped, expiring one hour
// after `now`; else "impersonate: unable to parse response: <why>".
base::Result<auth::Token> ParseIDTokenAnswer(std::string_view body, const platform::walltime::Time& now);

// The e-mail address in the first, shortest "serviceAccounts/<email>:generateAccessToken" of
// `url`; else "credentials: invalid impersonation URL format: <url>".
base::Result<std::string> ExtractServiceAccountEmail(std::string_view url);

}  // namespace cloud::auth::credentials::impersonate
