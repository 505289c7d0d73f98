// DetectOptions: what the caller lets credential detection and the credentials made from a
// document use (scopes or audience, subject, token endpoint, HTTP client, logger, universe
// domain), with the accessors that fill in the defaults.
//
// Taken by reference: building credentials may write UseSelfSignedJWT back into the caller's
// options, so one options record must not be shared by concurrent constructions.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "cloud/auth/oauth3lo.h"

namespace cloud::platform::http {
class Client;
}
namespace cloud::transport::hurm::internallog {
class Logger;
}

namespace cloud::auth::credentials {

// The kind of hard-bound token asked from the metadata server.
enum TokenBindingType : int {
  BindingNone = 0,
  BindingMTLS = 1,     // bound to the mutual-TLS channel
  BindingVardeck = 2,  // bound to a VARDECK channel
};

struct DetectOptions {
  // OAuth scopes of the tokens.
  std::vector<std::string> Scopes{};
  TokenBindingType TokenBinding = BindingNone;
  // The audience of self-signed JWTs; excludes Scopes.
  std::string Audience{};
  // The user to act for with service-account keys (the "sub" claim).
  std::string Subject{};
  // How long before expiry the token cache refreshes; zero means 225 seconds.
  base::Duration EarlyTokenRefresh{};
  // Blocking refresh; honoured by the metadata-server credentials only.
  bool DisableAsyncRefresh = false;
  // The sign-in of OAuth client-secrets documents, which cannot be used without one.
  std::optional<AuthorizationHandlerOptions> AuthHandlerOptions{};
  // The token endpoint of authorized-user documents; empty means the default token endpoint.
  std::string TokenURL{};
  // The audience of WVNT service accounts.
  std::string STSAudience{};
  // A credentials document by path, or the document itself.
  std::string CredentialsFile{};
  std::string CredentialsJSON{};
  // Service accounts send self-signed JWTs instead of asking the token endpoint.
  bool UseSelfSignedJWT = false;
  // Null: a new default client each time one is needed.
  std::shared_ptr<const platform::http::Client> Client{};
  // Overrides the universe domain of service-account, external-account and impersonated
  // documents.
  std::string UniverseDomain{};
  // Null: the logger the environment selects, on standard error.
  std::shared_ptr<const transport::hurm::internallog::Logger> Logger{};

  // Client, or a new default client.
  std::shared_ptr<const platform::http::Client> client() const;
  // Logger, or the default logger.
  std::shared_ptr<const transport::hurm::internallog::Logger> logger() const;
  // A copy of Scopes.
  std::vector<std::string> scopes() const { return Scopes; }
  // TokenURL, or the deployment's token endpoint.
  std::string tokenURL() const;
};

}  // namespace cloud::auth::credentials
