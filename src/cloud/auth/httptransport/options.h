// Options of the credentials library's HTTP transport: what an API client hands to it (fixed
// headers, endpoint, API key or credentials, client certificates, how to detect credentials,
// universe domain, logger) and the values its support code sets (InternalOptions).
//
// Plain records, owned by the caller; the transport reads them and never changes them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/auth/credentials/detect_options.h"
#include "cloud/platform/http/header.h"

namespace cloud::auth {
class Credentials;
}
namespace cloud::platform::http {
class RoundTripper;
}
namespace cloud::transport::internal::cert {
class Source;
}

namespace cloud::auth::httptransport {

// Values set by API client support code.
struct InternalOptions {
  // Self-signed JWTs carry scopes.
  bool EnableJWTWithScope = false;
  std::string DefaultAudience{};
  std::string DefaultEndpointTemplate{};
  std::string DefaultMTLSEndpoint{};
  std::vector<std::string> DefaultScopes{};
  bool SkipValidation = false;
  bool SkipUniverseDomainValidation = false;
  std::map<std::string, std::string> TelemetryAttributes{};
};

struct Options {
  // No telemetry layers at all.
  bool DisableTelemetry = false;
  // Requests are sent without token or key.
  bool DisableAuthentication = false;
  // Fixed headers added to every request; none: nothing added.
  std::optional<platform::http::Header> Headers{};
  // The transport that finally sends; when given, the connection-security selection is not
  // applied to it.
  std::shared_ptr<platform::http::RoundTripper> BaseTransport{};
  // Endpoint override, used by the selection only.
  std::string Endpoint{};
  // Takes precedence over credentials.
  std::string APIKey{};
  // Explicit credentials; none: detect them with DetectOpts.
  std::shared_ptr<const auth::Credentials> Credentials{};
  // The caller's client-certificate source.
  std::shared_ptr<const transport::internal::cert::Source> ClientCertProvider{};
  std::optional<credentials::DetectOptions> DetectOpts{};
  // Empty: the default universe domain.
  std::string UniverseDomain{};
  std::shared_ptr<const transport::hurm::internallog::Logger> Logger{};
  std::optional<httptransport::InternalOptions> InternalOptions{};
};

}  // namespace cloud::auth::httptransport
