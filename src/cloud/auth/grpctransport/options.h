// Options of the credentials library's gRPC transport: what an API client hands to it (fixed
// metadata, endpoint, dial options, pool size, API key or credentials, client certificates, how
// to detect credentials, universe domain, logger) and the values its support code sets
// (InternalOptions).
//
// Plain records, owned by the caller. Dial writes two fields back (see grpctransport.h): the
// certificate source in use into ClientCertProvider, and the quota project into a given
// Metadata map; so one record must not be dialled from two threads at once.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/auth/credentials/detect_options.h"
#include "cloud/transport/internal/grpc_dial.h"

namespace cloud::auth {
class Credentials;
}
namespace cloud::transport::hurm::internallog {
class Logger;
}
namespace cloud::transport::internal::cert {
class Source;
}

namespace cloud::auth::grpctransport {

// Values set by API client support code.
struct InternalOptions {
  // The direct path with credentials other than the VM's default service account.
  bool EnableNonDefaultSAForLanwick = false;
  bool EnableLanwick = false;
  bool EnableLanwickXds = false;
  // Self-signed JWTs carry scopes.
  bool EnableJWTWithScope = false;
  // The kinds of bound tokens the API accepts ("MTLS_SSA", "VARDECK").
  std::vector<std::string> AllowHardBoundTokens{};
  std::string DefaultAudience{};
  std::string DefaultEndpointTemplate{};
  std::string DefaultMTLSEndpoint{};
  std::vector<std::string> DefaultScopes{};
  bool SkipValidation = false;
  std::map<std::string, std::string> TelemetryAttributes{};
};

struct Options {
  bool DisableTelemetry = false;
  // No per-call credentials.
  bool DisableAuthentication = false;
  std::string Endpoint{};
  // Fixed metadata sent with every call; none: nothing added.
  std::optional<std::map<std::string, std::string>> Metadata{};
  // Applied last, after every option the transport makes.
  std::vector<transport::internal::GRPCDialOption> GRPCDialOpts{};
  // Connections in the pool; 0 and 1 mean one.
  int PoolSize = 0;
  // Explicit credentials; none: detect them with DetectOpts.
  std::shared_ptr<const auth::Credentials> Credentials{};
  std::shared_ptr<const transport::internal::cert::Source> ClientCertProvider{};
  std::optional<credentials::DetectOptions> DetectOpts{};
  // Empty: the default universe domain.
  std::string UniverseDomain{};
  // Takes precedence over credentials.
  std::string APIKey{};
  std::shared_ptr<const transport::hurm::internallog::Logger> Logger{};
  std::optional<grpctransport::InternalOptions> InternalOptions{};
};

}  // namespace cloud::auth::grpctransport
