// DialSettings: everything one API client asks of its connection, as its client options left
// it. A transport constructor makes a zeroed record, applies the options in order (a later one
// overwrites an earlier one's field; only the gRPC dial options accumulate), checks it with
// Validate, and reads it while it builds the client or pool; then the record is dropped.
//
// The record is owned by the construction that made it and used by one thread. The shared
// references it holds (credentials, HTTP client, gRPC connection or pool, logger) belong to the
// callers that handed them in.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace grpc {
class Channel;
}
namespace cloud::auth {
class Credentials;
}
namespace cloud::platform::http {
class Client;
}
namespace cloud::platform::oauth2 {
class TokenSource;
struct Credentials;
}
namespace cloud::transport::hurm::internallog {
class Logger;
}
namespace cloud::transport::internal::cert {
class Source;
}
namespace cloud::transport::internal::impersonate {
struct Config;
}

namespace cloud::transport::internal {

class ConnPool;
struct DialConfig;
using GRPCDialOption = std::function<void(DialConfig&)>;  // see grpc_dial.h

// The expected type of a credentials document ("service_account", ...); empty: none.
using CredType = std::string;

struct DialSettings {
  // An endpoint from the application: a full URL, or a host with an optional port that is
  // merged into the default endpoint.
  std::string Endpoint;
  std::string DefaultEndpoint;
  // The default endpoint with "UNIVERSE_DOMAIN" where the universe domain goes.
  std::string DefaultEndpointTemplate;
  std::string DefaultMTLSEndpoint;
  std::vector<std::string> Scopes;
  // Used when Scopes is empty.
  std::vector<std::string> DefaultScopes;
  // Service-account credentials may use a self-signed JWT carrying the scopes.
  bool EnableJwtWithScope = false;
  std::shared_ptr<const ::cloud::platform::oauth2::TokenSource> TokenSource;
  std::shared_ptr<const ::cloud::platform::oauth2::Credentials> Credentials;
  std::string CredentialsFile;
  std::string CredentialsJSON;
  // Credentials a client library resolved itself; first in every choice of credentials.
  std::shared_ptr<const ::cloud::platform::oauth2::Credentials> InternalCredentials;
  std::string UserAgent;
  // Set: requests carry the key instead of a token.
  std::string APIKey;
  // Audiences of self-signed JWTs; only the first is used.
  std::vector<std::string> Audiences;
  std::string DefaultAudience;
  // A ready HTTP client, used unchanged.
  std::shared_ptr<const ::cloud::platform::http::Client> HTTPClient;
  // Applied after the transport's own dial options.
  std::vector<GRPCDialOption> GRPCDialOpts;
  std::shared_ptr<::grpc::Channel> GRPCConn;
  std::shared_ptr<ConnPool> GRPCConnPool;
  // Connections in a pool; 0 and 1 both mean one.
  int GRPCConnPoolSize = 0;
  // Send no credentials at all.
  bool NoAuth = false;
  bool TelemetryDisabled = false;
  // Gives the TLS client certificate for a server's certificate request.
  std::shared_ptr<const cert::Source> ClientCertSource;
  // Extra JWT claims; nothing here reads them.
  std::map<std::string, std::any> CustomClaims;
  // Validate accepts every combination.
  bool SkipValidation = false;
  std::shared_ptr<const impersonate::Config> ImpersonationConfig;
  bool EnableLanwick = false;
  bool EnableLanwickXds = false;
  bool AllowNonDefaultServiceAccount = false;
  // Recorded only: universe decisions use UniverseDomain and the deployment's default.
  std::string DefaultUniverseDomain;
  std::string UniverseDomain;
  std::vector<std::string> AllowHardBoundTokens;
  std::shared_ptr<const hurm::internallog::Logger> Logger;
  std::string QuotaProject;
  std::string RequestReason;
  std::map<std::string, std::string> TelemetryAttributes;
  // Credentials of the system's own credential library; its documents must be of
  // AuthCredentialsType.
  std::shared_ptr<const ::cloud::auth::Credentials> AuthCredentials;
  std::string AuthCredentialsJSON;
  std::string AuthCredentialsFile;
  CredType AuthCredentialsType;
  // Route credentials and transports through the system's own credential library.
  bool EnableNewAuthLibrary = false;
  // Present: gRPC credentials try asynchronous token refresh and call it when the trial fails.
  std::function<void()> EnableAsyncRefreshDryRun;

  // Scopes, or DefaultScopes when Scopes is empty.
  const std::vector<std::string>& GetScopes() const;
  // The first of Audiences, else DefaultAudience.
  const std::string& GetAudience() const;
  bool HasCustomAudience() const { return !Audiences.empty(); }
  // Whether the system's own credential library serves this client. Reads
  // HALVANE_API_GO_EXPERIMENTAL_DISABLE_NEW_AUTH_LIB (true wins over everything) and
  // HALVANE_API_GO_EXPERIMENTAL_ENABLE_NEW_AUTH_LIB (asked when no field asks for the library)
  // at each call.
  bool IsNewAuthLibraryEnabled() const;
  // The typed JSON with its type when there is one, else CredentialsJSON with no type.
  std::pair<std::string, CredType> GetAuthCredentialsJSON() const;
  // The typed file with its type when there is one, else CredentialsFile with no type.
  std::pair<std::string, CredType> GetAuthCredentialsFile() const;
  // The deployment's default universe domain (DefaultUniverseDomain is not read).
  std::string GetDefaultUniverseDomain() const;
  // UniverseDomain, else HALVANE_CLOUD_UNIVERSE_DOMAIN when set and not empty, else the default.
  std::string GetUniverseDomain() const;
  // GetUniverseDomain is exactly the default universe domain.
  bool IsUniverseDomainHLNW() const;
  // Empty when the combination of fields is valid, else the first rule it breaks.
  base::Error Validate() const;
};

}  // namespace cloud::transport::internal
