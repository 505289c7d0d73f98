/*
 * Builds an API client from dial settings and reports the endpoint chosen for it. NewClient
 * applies and validates the options, resolves the endpoint, and then takes one of three routes:
 * return the caller's own client, hand translated options to the credentials library, or resolve
 * credentials itself and wrap a base transport in request layers. The layers are added from the
 * inside out, and the quota project must be known before the parameter layer is made.
 */
#include "cloud/transport/http/http.h"

#include <utility>

#include "base/format.h"
#include "cloud/auth/credentials.h"
#include "cloud/auth/property.h"
#include "cloud/platform/oauth2/oauth2.h"
#include "cloud/platform/oauth2/transport.h"
#include "cloud/platform/telemetry/http_transport.h"
#include "cloud/transport/halvaneapi/transport/transport.h"
#include "cloud/transport/http/layers.h"
#include "cloud/transport/internal/creds.h"
#include "cloud/auth/httptransport/httptransport.h"
#include "cloud/transport/internal/endpoint.h"

namespace cloud::transport::http {
namespace {

namespace phttp = platform::http;
namespace oauth2 = platform::oauth2;

// The client of the credentials library's HTTP transport, over the translated options.
base::Result<std::shared_ptr<const phttp::Client>> newClientNewAuth(const base::ContextPtr& ctx,
                                                                    const internal::DialSettings& ds) {
  auth::httptransport::Options options = newAuthOptions(ds);
  return auth::httptransport::NewClient(ctx, &options);
}

}  // namespace

auth::httptransport::Options newAuthOptions(const internal::DialSettings& ds) {
  auth::httptransport::Options o;
  o.Credentials = internal::AuthCredentialsForNewTransports(ds);
  phttp::Header headers;
  // Empty settings add no header at all, rather than a header with an empty value.
  if (!ds.QuotaProject.empty()) headers.Set("X-Hlvn-User-Project", ds.QuotaProject);
  if (!ds.RequestReason.empty()) headers.Set("X-Hlvn-Request-Reason", ds.RequestReason);
  if (!ds.UserAgent.empty()) headers.Set("User-Agent", ds.UserAgent);
  o.Headers = std::move(headers);
  o.DisableTelemetry = ds.TelemetryDisabled;
  o.DisableAuthentication = ds.NoAuth;
  o.Endpoint = ds.Endpoint;
  o.APIKey = ds.APIKey;
  o.ClientCertProvider = ds.ClientCertSource;
  o.UniverseDomain = ds.GetUniverseDomain();
  o.Logger = ds.Logger;

  auth::credentials::DetectOptions detect;
  detect.Scopes = ds.Scopes;
  // Only the first audience is passed on; further ones have no effect on this route.
  if (!ds.Audiences.empty()) detect.Audience = ds.Audiences.front();
  // The file and the JSON fall back independently, so a typed file can be combined with plain JSON
  // when no typed JSON is set.
  detect.CredentialsFile = !ds.AuthCredentialsFile.empty() ? ds.AuthCredentialsFile : ds.CredentialsFile;
  detect.CredentialsJSON = !ds.AuthCredentialsJSON.empty() ? ds.AuthCredentialsJSON : ds.CredentialsJSON;
  detect.Logger = ds.Logger;
  o.DetectOpts = std::move(detect);

  auth::httptransport::InternalOptions internal;
  internal.EnableJWTWithScope = ds.EnableJwtWithScope;
  internal.DefaultAudience = ds.DefaultAudience;
  internal.DefaultEndpointTemplate = !ds.DefaultEndpointTemplate.empty() ? ds.DefaultEndpointTemplate : ds.DefaultEndpoint;
  internal.DefaultMTLSEndpoint = ds.DefaultMTLSEndpoint;
  internal.DefaultScopes = ds.DefaultScopes;
  // Credentials that were already resolved turn validation off even when the settings did not ask
  // for that.
  internal.SkipValidation = ds.SkipValidation || ds.InternalCredentials != nullptr;
  internal.TelemetryAttributes = ds.TelemetryAttributes;
  o.InternalOptions = std::move(internal);
  return o;
}

base::Result<ClientAndEndpoint> NewClient(const base::ContextPtr& ctx, std::span<const option::ClientOptionPtr> opts) {
  const internal::DialSettings ds = option::ApplyOptions(opts);
  if (base::Error err = ds.Validate()) return base::Fail(err);
  if (ds.GRPCConn) return base::Fail(base::Error("unsupported gRPC connection specified"));
  // Runs before the caller's client is returned, because the endpoint is part of the answer in
  // every case. An error here therefore fails the call even with a client given.
  base::Result<internal::HTTPTransportConfig> config = internal::GetHTTPTransportConfigAndEndpoint(ds);
  if (!config) return base::Fail(config.error());
  if (ds.HTTPClient) return ClientAndEndpoint{ds.HTTPClient, config->endpoint};
  if (ds.IsNewAuthLibraryEnabled()) {
    base::Result<std::shared_ptr<const phttp::Client>> client = newClientNewAuth(ctx, ds);
    if (!client) return base::Fail(client.error());
    return ClientAndEndpoint{std::move(*client), config->endpoint};
  }

  // Credentials first: the quota project depends on them.
  std::string quota_project;
  oauth2::TokenSourcePtr token_source;
  // Without authentication both variables stay empty, so on this route even an explicit
  // ds.QuotaProject is not sent.
  if (!ds.NoAuth) {
    if (!ds.APIKey.empty()) {
      // An API key comes without credentials to read a project from, hence the null argument.
      quota_project = internal::GetQuotaProject(nullptr, ds.QuotaProject);
    } else {
      base::Result<oauth2::CredentialsPtr> creds = internal::Creds(ctx, ds);
      if (!creds) return base::Fail(creds.error());
      quota_project = internal::GetQuotaProject(creds->get(), ds.QuotaProject);
      // With impersonation the caller's source must not be used directly, since requests would
      // then carry the caller's own token instead of that of the resolved credentials.
      token_source = (ds.TokenSource && !ds.ImpersonationConfig) ? ds.TokenSource : (*creds)->TokenSource;
      if (!token_source) return base::Fail(base::Error("transport: the credentials carry no token source"));
    }
  }

  // Each step wraps the previous `rt`, so the layer added last sees a request first. Moving a step
  // changes what the layers inside it receive.
  std::shared_ptr<phttp::RoundTripper> rt =
      defaultBaseTransport(std::move(config->client_cert_source), std::move(config->dial_tls_context));
  rt = std::make_shared<parameterTransport>(ds.UserAgent, std::move(quota_project), ds.RequestReason, std::move(rt));
  if (!ds.TelemetryDisabled) rt = platform::telemetry::NewHTTPTransport(std::move(rt));
  if (!ds.NoAuth) {
    if (!ds.APIKey.empty()) {
      // The key takes precedence: token_source was left null above in this case, so the two
      // conditions must stay in step.
      rt = std::make_shared<halvaneapi::transport::APIKey>(ds.APIKey, std::move(rt));
    } else {
      rt = std::make_shared<oauth2::Transport>(std::move(token_source), std::move(rt));
    }
  }
  return ClientAndEndpoint{std::make_shared<const phttp::Client>(std::move(rt)), config->endpoint};
}

}  // namespace cloud::transport::http
