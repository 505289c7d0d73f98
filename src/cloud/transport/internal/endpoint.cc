/*
 * Turns DialSettings and the environment into the endpoint and the security a client connects
 * with, once in HTTP terms and once in gRPC terms. Both public builders start from
 * getTransportConfig, which settles the certificate source first, since the endpoint depends on
 * it, and considers the agent last, since a certificate rules it out. HTTP gets the source or the
 * agent's dial function to use when it connects, while gRPC gets finished credentials, so its
 * certificate is fetched during the call. No choice is stored here between calls; the switches are
 * read again each time.
 */
#include "cloud/transport/internal/endpoint.h"

#include <grpcpp/security/credentials.h>

#include <utility>

#include "base/env.h"
#include "base/format.h"
#include "base/strings.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/roots/roots.h"
#include "cloud/platform/url/url.h"
#include "cloud/transport/internal/mtls_config.h"
#include "crypto/wipe.h"

namespace cloud::transport::internal {
namespace {

// Carries no data: base::As finds the error by this type, so callers need not compare the message,
// which varies with the deployment's default universe.
struct UniverseNotSupportedMTLS final : base::ErrorDetail {};

// What the choice settles before it is turned into HTTP or gRPC terms.
struct transportConfig {
  cert::SourcePtr clientCertSource;
  std::string endpoint;
  std::string ssaAddress;  // empty: no agent
  // Filled only together with ssaAddress, and then used in place of endpoint.
  std::string ssaMTLSEndpoint;
};

bool isClientCertificateEnabled() {
  return base::AsciiLower(base::Getenv("HALVANE_API_USE_CLIENT_CERTIFICATE")) == "true";
}

// Under "auto" a source is what selects the mTLS endpoint; under "always" it is selected even with
// no certificate to present. The comparison relies on getMTLSMode lower-casing the value.
bool mtlsEndpointChosen(const cert::SourcePtr& client_cert_source) {
  const std::string mode = getMTLSMode();
  return mode == "always" || (mode == "auto" && client_cert_source != nullptr);
}

// DefaultEndpointTemplate with its first placeholder replaced by the universe domain, or
// DefaultEndpoint when there is no template.
std::string resolvedDefaultEndpoint(const DialSettings& settings) {
  if (settings.DefaultEndpointTemplate.empty()) return settings.DefaultEndpoint;
  return deployment::FillUniverseDomain(settings.DefaultEndpointTemplate, settings.GetUniverseDomain());
}

// The default endpoint with the host (and port) of its URL replaced by `endpoint`, so a bare
// host and port keeps the default's scheme and path.
base::Result<std::string> mergedEndpoint(const std::string& default_endpoint, const std::string& endpoint) {
  // The added scheme serves parsing only and stays out of the result: default "kms.example:443"
  // with "localhost:9" gives "localhost:9".
  const std::string with_scheme =
      default_endpoint.find("://") == std::string::npos ? "https://" + default_endpoint : default_endpoint;
  auto u = platform::url::Parse(with_scheme);
  if (!u) return base::Fail(u.error());
  std::string merged = default_endpoint;
  if (const std::size_t at = merged.find(u->host); at != std::string::npos) merged.replace(at, u->host.size(), endpoint);
  return merged;
}

// The agent needs a default setup: a certificate source, an endpoint or HTTP client of the
// application, or either EnableLanwick flag rules it out, as does a missing mTLS endpoint, which
// is where the agent's connections go.
bool shouldConsiderSSA(const DialSettings& settings, const cert::SourcePtr& client_cert_source) {
  return client_cert_source == nullptr &&
         base::AsciiLower(base::Getenv("EXPERIMENTAL_HALVANE_API_USE_SSA")) == "true" &&
         !settings.DefaultMTLSEndpoint.empty() && settings.Endpoint.empty() && settings.HTTPClient == nullptr &&
         !settings.EnableLanwick && !settings.EnableLanwickXds;
}

base::Result<transportConfig> getTransportConfig(const DialSettings& settings) {
  auto source = getClientCertificateSource(settings);
  // A failing source ends the choice even when the mTLS mode is "never", because the mode is read
  // only afterwards, in getEndpoint.
  if (!source) return base::Fail(source.error());
  auto endpoint = getEndpoint(settings, *source);
  if (!endpoint) return base::Fail(endpoint.error());
  if (settings.Endpoint.empty() && !settings.IsUniverseDomainHLNW() && !settings.DefaultEndpointTemplate.empty()) {
    *endpoint = resolvedDefaultEndpoint(settings);
  }
  transportConfig config{
      .clientCertSource = *source, .endpoint = std::move(*endpoint), .ssaAddress = "", .ssaMTLSEndpoint = ""};
  if (!shouldConsiderSSA(settings, config.clientCertSource)) return config;
  // getEndpoint refuses another universe only when it chose the mTLS endpoint. Under "auto"
  // without a certificate it passes, so the agent needs this check of its own, made before the
  // address is asked for.
  if (!settings.IsUniverseDomainHLNW()) return base::Fail(ErrUniverseNotSupportedMTLS());
  std::string address = GetSSAAddress();
  // No address is not an error: the ordinary endpoint settled above stands.
  if (address.empty()) return config;
  config.ssaAddress = std::move(address);
  config.ssaMTLSEndpoint = settings.DefaultMTLSEndpoint;
  return config;
}

}  // namespace

base::Error ErrUniverseNotSupportedMTLS() {
  return base::Error::WithDetail(
      "mTLS is not supported in any universe other than " + deployment::Get().default_universe_domain,
      std::make_shared<UniverseNotSupportedMTLS>());
}

bool IsUniverseNotSupportedMTLS(const base::Error& err) { return base::As<UniverseNotSupportedMTLS>(err) != nullptr; }

base::Result<cert::SourcePtr> getClientCertificateSource(const DialSettings& settings) {
  // A null source without an error means no certificate, so even a ClientCertSource in the
  // settings is ignored until the switch is on.
  if (!isClientCertificateEnabled()) return cert::SourcePtr();
  if (settings.ClientCertSource) return settings.ClientCertSource;
  return cert::DefaultSource();
}

std::string getMTLSMode() {
  std::string mode = base::Getenv("HALVANE_API_USE_MTLS_ENDPOINT");
  // Only an empty value falls through, so an explicit "auto" in the first variable wins over
  // "always" in the older one.
  if (mode.empty()) mode = base::Getenv("HALVANE_API_USE_MTLS");
  if (mode.empty()) return "auto";
  return base::AsciiLower(mode);
}

base::Result<std::string> getEndpoint(const DialSettings& settings, const cert::SourcePtr& client_cert_source) {
  if (settings.Endpoint.empty()) {
    if (!mtlsEndpointChosen(client_cert_source)) return resolvedDefaultEndpoint(settings);
    if (!settings.IsUniverseDomainHLNW()) return base::Fail(ErrUniverseNotSupportedMTLS());
    return settings.DefaultMTLSEndpoint;
  }
  // An endpoint with a scheme is taken whole, path included; only a bare host and port is merged
  // into the default.
  if (settings.Endpoint.find("://") != std::string::npos) return settings.Endpoint;
  const std::string default_endpoint = resolvedDefaultEndpoint(settings);
  if (default_endpoint.empty()) return settings.Endpoint;
  return mergedEndpoint(default_endpoint, settings.Endpoint);
}

namespace {

// The agent's options as the endpoint choice makes them: its address alone, so the second
// generation, verification mode 0, no identities and no fallback.
std::shared_ptr<const ssa::ClientOptions> AgentOptions(const std::string& address) {
  auto opts = std::make_shared<ssa::ClientOptions>();
  opts->SSAAddress = address;
  return opts;
}

}  // namespace

base::Result<HTTPTransportConfig> GetHTTPTransportConfigAndEndpoint(const DialSettings& settings) {
  auto config = getTransportConfig(settings);
  if (!config) return base::Fail(config.error());
  if (config->ssaAddress.empty()) {
    return HTTPTransportConfig{.client_cert_source = std::move(config->clientCertSource),
                               .dial_tls_context = nullptr,
                               .endpoint = std::move(config->endpoint)};
  }
  // No source is lost here, since shouldConsiderSSA lets the agent in only when it is null.
  return HTTPTransportConfig{.client_cert_source = nullptr,
                             .dial_tls_context = ssa::NewSSADialTLSContextFunc(AgentOptions(config->ssaAddress)),
                             .endpoint = std::move(config->ssaMTLSEndpoint)};
}

base::Result<GRPCTransportConfig> GetGRPCTransportConfigAndEndpoint(const DialSettings& settings) {
  auto config = getTransportConfig(settings);
  if (!config) return base::Fail(config.error());
  // The deployment's own roots when it has them, else the system's.
  grpc::SslCredentialsOptions tls;
  auto roots = ::cloud::platform::roots::GRPCRootsPem(deployment::Get().root_cas_pem);
  if (!roots) return base::Fail(base::Errorf("transport: the roots for gRPC: %w", roots.error()));
  tls.pem_root_certs = std::move(*roots);
  if (config->clientCertSource) {
    auto pem = cert::ExportPEM(*config->clientCertSource);
    if (!pem) return base::Fail(base::Errorf("transport: the client certificate for gRPC: %w", pem.error()));
    // An empty result is no failure; the credentials then verify the server but present no
    // certificate.
    if (*pem) {
      tls.pem_cert_chain = std::move((*pem)->cert_chain);
      tls.pem_private_key = std::move((*pem)->private_key);
    }
  }
  std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::SslCredentials(tls);
  // Must come after SslCredentials, which takes its own copy of the key; wiped earlier, the key
  // would reach gRPC unusable.
  crypto::Wipe(tls.pem_private_key);
  if (!config->ssaAddress.empty()) {
    // A failure to make the agent's credentials leaves TLS and the ordinary endpoint.
    auto agent = ssa::NewClientCreds(AgentOptions(config->ssaAddress).get());
    if (agent) {
      if (auto channel = ssa::NewChannelCredentials(**agent)) {
        return GRPCTransportConfig{.credentials = std::move(*channel), .endpoint = std::move(config->ssaMTLSEndpoint)};
      }
    }
  }
  // Also reached when the agent has an address but either step of making its credentials fails, so
  // config->endpoint must still be intact here.
  return GRPCTransportConfig{.credentials = std::move(credentials), .endpoint = std::move(config->endpoint)};
}

}  // namespace cloud::transport::internal
