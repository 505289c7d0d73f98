// internaloption: the client options that client libraries add to an application's options
// themselves (their default endpoints, scopes, audience and universe domain, credentials they
// resolved, and switches), and the base of their own option kinds.
//
// Options are immutable once made; GetLogger may be called from any thread.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cloud/transport/option/option.h"

namespace cloud::transport::option::internaloption {

ClientOptionPtr WithDefaultEndpoint(std::string url);
// The default endpoint with "UNIVERSE_DOMAIN" where the universe domain goes.
ClientOptionPtr WithDefaultEndpointTemplate(std::string url);
ClientOptionPtr WithDefaultMTLSEndpoint(std::string url);
// Validate then accepts every combination of settings.
ClientOptionPtr SkipDialSettingsValidation();
ClientOptionPtr WithDefaultAudience(std::string audience);
// Used when the application gives no scopes (the option keeps its own copy).
ClientOptionPtr WithDefaultScopes(std::vector<std::string> scopes);
// Recorded only; universe decisions use the application's domain and the deployment's default.
ClientOptionPtr WithDefaultUniverseDomain(std::string domain);
// Service-account credentials may use a self-signed JWT carrying the scopes.
ClientOptionPtr EnableJwtWithScope();
// Credentials the client library resolved itself; the transport uses them first.
ClientOptionPtr WithCredentials(std::shared_ptr<const platform::oauth2::Credentials> credentials);
// Route credentials and transports through the system's own credential library.
ClientOptionPtr EnableNewAuthLibrary();

// The base of a client library's own option kinds: a ClientOption that leaves the record
// untouched, so the library can carry settings this package does not know and pick them out
// of the option list itself.
class EmbeddableAdapter : public ClientOption {
 public:
  void Apply(internal::DialSettings&) const override {}
};

// The logger an option set, else a new logger on standard error (internallog: silent unless
// HALVANE_SDK_GO_LOGGING_LEVEL names a level), a fresh one on every call. The options are
// applied to a fresh record, without validation.
std::shared_ptr<const hurm::internallog::Logger> GetLogger(std::span<const ClientOptionPtr> options);

}  // namespace cloud::transport::option::internaloption
