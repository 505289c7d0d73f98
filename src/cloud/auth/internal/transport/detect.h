// The detection options both transports derive from their own options.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cloud/auth/credentials/detect_options.h"
// First, so that the certificate package is declared before this namespace is opened.
#include "cloud/auth/internal/transport/transport.h"
#include "cloud/platform/http/transport.h"
#include "cloud/transport/internal/cert/cert.h"

namespace cloud::auth::internal::transport {

// What the transports' options say about detection; `has_internal` tells whether their
// internal options are present at all.
struct DetectDefaults {
  const credentials::DetectOptions* detect = nullptr;
  bool has_internal = false;
  bool enable_jwt_with_scope = false;
  std::vector<std::string> default_scopes;
  std::string default_audience;
  ::cloud::transport::internal::cert::SourcePtr client_cert_source;
  std::shared_ptr<const ::cloud::transport::hurm::internallog::Logger> logger;
};

// A copy of the detection options (never the caller's record): self-signed JWTs when asked for
// or when it names an audience; else the default scopes, else the default audience, when it
// has neither; with a certificate source a token client that presents it, over the fallback
// transport with the library's token-request time-out, to the mutual-TLS token endpoint; and
// the logger when it has none.
credentials::DetectOptions ResolveDetectOptions(const DetectDefaults& in);

// The fallback transport settings: proxy from the environment, 30-second connect time-out and
// keep-alive, 100 idle connections (also per host), 90-second idle time-out, 10-second TLS
// handshake time-out.
platform::http::TransportOptions FallbackTransportOptions();

}  // namespace cloud::auth::internal::transport
