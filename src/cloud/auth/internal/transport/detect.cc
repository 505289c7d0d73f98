/*
 * Derives the credential-detection options a transport uses from what its caller's options say.
 * The caller's record is cloned first and each later step edits the clone: scopes, audience and
 * logger are filled in where they are missing, while a certificate source replaces the client and
 * the token URL outright. The fallback transport settings are the base of the token client built
 * in that last case.
 */
#include "cloud/auth/internal/transport/detect.h"

#include <utility>

#include "cloud/auth/internal/internal.h"
#include "cloud/auth/internal/transport/transport.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/transport.h"
#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::auth::internal::transport {

platform::http::TransportOptions FallbackTransportOptions() {
  platform::http::TransportOptions o;
  o.proxy = platform::http::ProxyFromEnvironment();
  o.connect_timeout = std::chrono::seconds(30);
  o.keep_alive = std::chrono::seconds(30);
  o.max_idle_conns = 100;
  o.max_idle_conns_per_host = 100;
  o.idle_conn_timeout = std::chrono::seconds(90);
  o.tls_handshake_timeout = std::chrono::seconds(10);
  return o;
}

credentials::DetectOptions ResolveDetectOptions(const DetectDefaults& in) {
  credentials::DetectOptions d = CloneDetectOptions(in.detect);
  // Runs before the default audience is filled in below, so a default audience does not by itself
  // turn self-signed JWTs on.
  if (in.enable_jwt_with_scope || !d.Audience.empty()) d.UseSelfSignedJWT = true;
  if (d.Scopes.empty() && d.Audience.empty() && in.has_internal && !in.default_scopes.empty()) {
    d.Scopes = in.default_scopes;
  }
  // Tests the scopes again after the step above: with default scopes the audience stays empty,
  // without them it becomes the default audience.
  if (d.Scopes.empty() && d.Audience.empty() && in.has_internal) d.Audience = in.default_audience;
  if (in.client_cert_source) {
    platform::http::TransportOptions t = FallbackTransportOptions();
    t.client_certificate = ::cloud::transport::internal::cert::HTTPClientCertificate(in.client_cert_source);
    d.Client = std::make_shared<const platform::http::Client>(std::make_shared<platform::http::Transport>(std::move(t)),
                                                              TokenRequestTimeout());
    d.TokenURL = deployment::Get().mtls_token_url;
  }
  if (!d.Logger) d.Logger = ::cloud::transport::hurm::internallog::New(in.logger);
  return d;
}

}  // namespace cloud::auth::internal::transport
