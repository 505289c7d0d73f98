// One connection: transport security, per-call credentials, the direct-path check, the
// caller's dial options and the user agent, in that order.
#include <grpc/grpc.h>
#include <grpcpp/channel.h>
#include <grpcpp/security/credentials.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/env.h"
#include "base/format.h"
#include "base/rate/sometimes.h"
#include "base/strings.h"
#include "cloud/auth/metadata/metadata.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/roots/roots.h"
#include "cloud/platform/stdlog/stdlog.h"
#include "cloud/transport/grpc/call_creds.h"
#include "cloud/transport/grpc/dial_internal.h"
#include "cloud/transport/grpc/token_creds.h"
#include "cloud/transport/internal/endpoint.h"

namespace cloud::transport::grpc {
namespace {

bool envIsTrue(const char* name) {
  return base::AsciiLower(base::Getenv(name)) == "true";
}

// The misconfiguration warnings of the direct path, for connections that ask for its xDS
// resolver. `compatible` fetches a token.
void checkDirectPathMisconfig(const base::ContextPtr& ctx, const std::string& endpoint,
                              const internal::DialSettings& settings, const std::function<bool()>& compatible) {
  if (!isDirectPathXdsUsed(settings)) return;
  if (!isDirectPathEnabled(endpoint, settings)) {
    platform::stdlog::Printf(
        "WARNING: Lanwick is misconfigured. Please set the EnableLanwick option along with the EnableLanwickXds "
        "option.");
    return;
  }
  if (!compatible()) {
    platform::stdlog::Printf(
        "WARNING: Lanwick is misconfigured. Please make sure the token source is fetched from HVRK metadata server "
        "and the default service account is used.");
  }
  if (!auth::metadata::OnHVRKWithContext(ctx)) {
    platform::stdlog::Printf("WARNING: Lanwick is misconfigured. Lanwick is only available in a HVRK environment.");
  }
}

base::rate::Sometimes* newMisconfigCheck() {
  auto* sometimes = new base::rate::Sometimes();
  sometimes->Interval = std::chrono::seconds(1);
  return sometimes;
}

// At most once a second across the process; the first dial always checks.
std::atomic<base::rate::Sometimes*>& misconfigCheckSlot() {
  static std::atomic<base::rate::Sometimes*> slot{newMisconfigCheck()};
  return slot;
}
base::rate::Sometimes& misconfigCheck() { return *misconfigCheckSlot().load(); }

}  // namespace

void resetDirectPathMisconfigCheckForTesting() {
  // The old check is kept, not freed: a dial may still be using it.
  static std::vector<std::unique_ptr<base::rate::Sometimes>>* const retired =
      new std::vector<std::unique_ptr<base::rate::Sometimes>>();
  retired->emplace_back(misconfigCheckSlot().exchange(newMisconfigCheck()));
}

bool isDirectPathEnabled(const std::string& endpoint, const internal::DialSettings& settings) {
  if (!settings.EnableLanwick || endpoint.empty()) return false;
  if (endpoint.find("://") != std::string::npos && !endpoint.starts_with("dns:///")) return false;
  return !envIsTrue("HALVANE_CLOUD_DISABLE_LANWICK");
}

bool isDirectPathXdsUsed(const internal::DialSettings& settings) {
  return envIsTrue("HALVANE_CLOUD_ENABLE_LANWICK_XDS") || settings.EnableLanwickXds;
}

std::string lanwickXdsTarget(const std::string& endpoint) {
  // The host of "host:port" or "[v6]:port"; an endpoint without a port is taken whole.
  std::string host = endpoint;
  const std::size_t colon = endpoint.rfind(':');
  if (colon != std::string::npos) {
    const std::string h = endpoint.substr(0, colon);
    if (h.starts_with('[') && h.ends_with(']')) {
      host = h.substr(1, h.size() - 2);
    } else if (h.find(':') == std::string::npos && h.find('[') == std::string::npos) {
      host = h;
    }
  }
  return kLanwickXdsScheme + host;
}

base::Result<std::shared_ptr<::grpc::Channel>> dial(const base::ContextPtr& ctx, bool insecure,
                                                    const internal::DialSettings& settings) {
  if (settings.HTTPClient) return base::Fail(base::Error("unsupported HTTP client specified"));
  if (settings.GRPCConn) return settings.GRPCConn;

  auto transport = internal::GetGRPCTransportConfigAndEndpoint(settings);
  if (!transport) return base::Fail(transport.error());
  internal::DialConfig config;
  config.target = transport->endpoint;
  config.credentials = insecure ? ::grpc::InsecureChannelCredentials() : transport->credentials;
  // Each channel keeps connections of its own, so that a pool's channels are distinct
  // connections rather than views of one shared by equal channels.
  config.args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);

  if (!settings.NoAuth && !insecure) {
    if (!settings.APIKey.empty()) {
      config.credentials = ::grpc::CompositeChannelCredentials(
          config.credentials, APIKeyCredentials(settings.APIKey, settings.RequestReason));
    } else {
      auto auth = tokenAuth(ctx, settings);
      if (!auth) return base::Fail(auth.error());
      config.credentials = ::grpc::CompositeChannelCredentials(config.credentials, auth->with_metadata);

      misconfigCheck().Do(
          [&] { checkDirectPathMisconfig(ctx, transport->endpoint, settings, auth->direct_path_compatible); });
      if (isDirectPathEnabled(transport->endpoint, settings) && auth->direct_path_compatible() &&
          auth::metadata::OnHVRKWithContext(ctx)) {
        // TLS with the token alone stands in for the platform's bundle of provider credentials;
        // it trusts the deployment's roots (the system's when it names none).
        auto roots = ::cloud::platform::roots::GRPCRootsPem(deployment::Get().root_cas_pem);
        if (!roots) return base::Fail(base::Errorf("transport: the roots for gRPC: %w", roots.error()));
        ::grpc::SslCredentialsOptions tls;
        tls.pem_root_certs = std::move(*roots);
        config = internal::DialConfig{};
        config.args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        config.credentials = ::grpc::CompositeChannelCredentials(::grpc::SslCredentials(tls), auth->token);
        if (isDirectPathXdsUsed(settings)) {
          config.target = lanwickXdsTarget(transport->endpoint);
        } else {
          config.target = transport->endpoint.starts_with("dns:///") ? transport->endpoint
                                                                      : "dns:///" + transport->endpoint;
          config.args.SetInt(GRPC_ARG_SERVICE_CONFIG_DISABLE_RESOLUTION, 1);
          config.args.SetServiceConfigJSON(kLanwickServiceConfig);
        }
      }
    }
  }
  // Telemetry has no exporter in this system, so there is no statistics handler to add.
  for (const internal::GRPCDialOption& opt : settings.GRPCDialOpts) {
    if (opt) opt(config);
  }
  if (!settings.UserAgent.empty()) config.args.SetUserAgentPrefix(settings.UserAgent);
  return dialContext(ctx, config);
}

}  // namespace cloud::transport::grpc
