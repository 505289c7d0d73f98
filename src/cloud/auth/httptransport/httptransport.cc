/*
 * Builds an HTTP client by stacking round-trippers, each of which changes a copy of the request
 * and passes it on. NewClient validates the options, has the endpoint and certificate choice made,
 * picks the base transport, writes the selected certificate source back and then calls
 * newTransport. That function wraps the layers from the inside out, so the layer added last sees a
 * request first. The header map is shared: newTransport still adds the quota project to it after
 * the header layer exists, but before the client is handed out.
 */
#include "cloud/auth/httptransport/httptransport.h"

#include <utility>

#include "base/format.h"
#include "cloud/auth/credentials.h"
#include "cloud/auth/credentials/detect.h"
#include "cloud/auth/httptransport/telemetry.h"
#include "cloud/auth/internal/headers/headers.h"
#include "cloud/auth/internal/internal.h"
#include "cloud/auth/internal/transport/detect.h"
#include "cloud/auth/internal/transport/transport.h"
#include "cloud/auth/token_cache.h"
#include "cloud/platform/http/transport.h"
#include "cloud/platform/url/url.h"
#include "cloud/transport/ssa/httpdial/httpdial.h"
#include "cloud/transport/hurm/internallog/internallog.h"
#include "cloud/transport/internal/cert/cert.h"
#include "cloud/transport/hurm/internallog/redact.h"

namespace cloud::auth::httptransport {
namespace {

namespace phttp = platform::http;
namespace sel = internal::transport;

constexpr std::string_view kQuotaProjectHeader = "X-hlvn-user-project";

class headerTransport final : public phttp::RoundTripper {
 public:
  headerTransport(std::shared_ptr<const phttp::Header> headers, std::shared_ptr<phttp::RoundTripper> base)
      : headers_(std::move(headers)), base_(std::move(base)) {}
  base::Result<phttp::Response> RoundTrip(const phttp::Request& req) override {
    phttp::Request copy = req;
    if (headers_) {
      for (const auto& [name, values] : *headers_) copy.header.SetValues(name, values);
    }
    // This layer sits next to the base transport, so the fixed headers are put on after the
    // authentication and telemetry layers have run.
    return base_->RoundTrip(copy);
  }
  void CloseIdleConnections() override { base_->CloseIdleConnections(); }

 private:
  // Const for this layer only: newTransport holds a mutable pointer to the same map and may add
  // the quota project after construction. Copying the map here would lose that header.
  const std::shared_ptr<const phttp::Header> headers_;
  const std::shared_ptr<phttp::RoundTripper> base_;
};

class apiKeyTransport final : public phttp::RoundTripper {
 public:
  apiKeyTransport(std::string key, std::shared_ptr<phttp::RoundTripper> transport)
      : key_(std::move(key)), transport_(std::move(transport)) {
    ::cloud::transport::hurm::internallog::RememberSecret(key_);
  }
  base::Result<phttp::Response> RoundTrip(const phttp::Request& req) override {
    phttp::Request copy = req;
    platform::url::Values query = copy.url.Query();
    // Set leaves one value under the name, so a key already in the URL is replaced:
    // "b=2&key=old&a=1" keeps a and b and carries the client's key once.
    query.Set("key", key_);
    copy.url.raw_query = query.Encode();
    return transport_->RoundTrip(copy);
  }
  void CloseIdleConnections() override { transport_->CloseIdleConnections(); }

 private:
  const std::string key_;
  const std::shared_ptr<phttp::RoundTripper> transport_;
};

// For the paths of authTransport that return before base_ gets the request: no later layer will
// see the body, so it is closed here. A request without a body is left alone, and the result of
// Close is dropped so that the caller gets the error that stopped the request.
void closeBody(const phttp::Request& req) {
  if (req.body) (void)req.body->Close();
}

class authTransport final : public phttp::RoundTripper {
 public:
  authTransport(std::shared_ptr<const Credentials> creds, std::shared_ptr<phttp::RoundTripper> base,
                std::string client_universe_domain, bool skip_universe_domain_validation)
      : creds_(std::move(creds)),
        base_(std::move(base)),
        client_universe_domain_(std::move(client_universe_domain)),
        skip_universe_domain_validation_(skip_universe_domain_validation) {}

  base::Result<phttp::Response> RoundTrip(const phttp::Request& req) override {
    // Comes before the token look-up, so a refused request costs no fetch and puts no token in
    // memory on its behalf.
    if (!platform::url::KeepsSecrets(req.url)) {
      closeBody(req);
      return base::Fail(base::Errorf(
          "httptransport: a bearer token is sent only over https or to a loopback host, not in clear to %q",
          req.url.host));
    }
    auto token = creds_->Token(req.ctx);
    if (!token) {
      closeBody(req);
      return base::Fail(token.error());
    }
    // The token has to be fetched first, since its own metadata decides whether the check applies.
    // A token marked "compute-metadata" skips it, and so does the internal switch; in both cases
    // the credentials are not asked for their universe domain.
    if (!skip_universe_domain_validation_ && token->MetadataString("auth.halvane.tokenSource") != "compute-metadata") {
      auto creds_universe = creds_->UniverseDomain(req.ctx);
      if (!creds_universe) {
        closeBody(req);
        return base::Fail(creds_universe.error());
      }
      if (base::Error err = sel::ValidateUniverseDomain(clientUniverseDomain(), *creds_universe)) {
        closeBody(req);
        return base::Fail(err);
      }
    }
    phttp::Request copy = req;
    internal::headers::SetAuthHeader(*token, copy);
    return base_->RoundTrip(copy);
  }
  void CloseIdleConnections() override { base_->CloseIdleConnections(); }

 private:
  // Worked out anew for each checked request from the configured domain; the result is not kept.
  std::string clientUniverseDomain() const { return sel::ClientUniverseDomain(client_universe_domain_); }

  const std::shared_ptr<const Credentials> creds_;
  const std::shared_ptr<phttp::RoundTripper> base_;
  const std::string client_universe_domain_;
  const bool skip_universe_domain_validation_;
};

std::shared_ptr<phttp::RoundTripper> defaultBaseTransport(const internal::cert::Provider& provider,
                                                           const ::cloud::transport::ssa::DialTLSContextFunc& dial) {
  // Works on a copy, so the settings below do not reach the default transport that other code
  // shares.
  phttp::TransportOptions options = phttp::DefaultTransport()->options();
  options.max_idle_conns_per_host = 100;
  options.force_attempt_http2 = true;
  // A dialer takes over the making of TLS connections, so this branch returns before the
  // certificate provider is put into the options.
  if (dial) return ::cloud::transport::ssa::httpdial::NewTransport(dial, std::move(options));
  options.client_certificate = provider;
  return std::make_shared<phttp::Transport>(std::move(options));
}

// Tells whether the options name credentials themselves. DetectOpts with neither JSON nor a file
// does not count, so such options may be combined with DisableAuthentication.
bool detectsCredentials(const Options& opts) {
  if (!opts.APIKey.empty() || opts.Credentials) return true;
  return opts.DetectOpts && (!opts.DetectOpts->CredentialsJSON.empty() || !opts.DetectOpts->CredentialsFile.empty());
}

base::Result<std::shared_ptr<phttp::RoundTripper>> newTransport(const base::ContextPtr& ctx,
                                                                std::shared_ptr<phttp::RoundTripper> base,
                                                                Options& opts) {
  // A copy of the caller's headers, or an empty map. It is never null, so the quota project can be
  // added below even when the caller gave no headers.
  auto headers = std::make_shared<phttp::Header>(opts.Headers.value_or(phttp::Header()));
  std::shared_ptr<phttp::RoundTripper> chain =
      addOpenTelemetryTransport(std::make_shared<headerTransport>(headers, std::move(base)), opts);
  // Returns before the API key and the credentials are looked at. Under SkipValidation both may be
  // set, and they are then ignored.
  if (opts.DisableAuthentication) return chain;

  if (!opts.APIKey.empty()) {
    // A quota project in the caller's headers comes first, and the look-up runs only when there is
    // none. A caller's value is thus set again to itself.
    std::string quota = headers->Get(kQuotaProjectHeader);
    if (quota.empty()) quota = internal::GetQuotaProject("", "");
    if (!quota.empty()) {
      // Reaches the header layer built above through the shared map. The caller's options get the
      // value only if they already hold headers.
      headers->Set(kQuotaProjectHeader, quota);
      if (opts.Headers) opts.Headers->Set(kQuotaProjectHeader, quota);
    }
    return std::shared_ptr<phttp::RoundTripper>(std::make_shared<apiKeyTransport>(opts.APIKey, chain));
  }

  std::shared_ptr<const Credentials> creds = opts.Credentials;
  if (!creds) {
    credentials::DetectOptions detect = resolveDetectOptions(opts);
    auto detected = credentials::DetectDefault(&detect);
    if (!detected) return base::Fail(detected.error());
    creds = *detected;
  }
  auto quota = creds->QuotaProjectID(ctx);
  if (!quota) return base::Fail(quota.error());
  // The credentials' quota project fills a gap and does not override: with "q-creds" in the
  // credentials and "q-caller" in the headers, "q-caller" is sent.
  if (!quota->empty() && headers->Get(kQuotaProjectHeader).empty()) {
    headers->Set(kQuotaProjectHeader, *quota);
    if (opts.Headers) opts.Headers->Set(kQuotaProjectHeader, *quota);
  }
  // Changes the credentials object itself, so other holders of the same credentials get the cached
  // provider too.
  creds->SetTokenProvider(NewCachedTokenProvider(creds->TokenProvider()));
  const bool skip_ud = opts.InternalOptions && opts.InternalOptions->SkipUniverseDomainValidation;
  return std::shared_ptr<phttp::RoundTripper>(
      std::make_shared<authTransport>(creds, chain, opts.UniverseDomain, skip_ud));
}

}  // namespace

credentials::DetectOptions resolveDetectOptions(const Options& opts) {
  sel::DetectDefaults in;
  // Points into the caller's options without copying them; `in` does not outlive this call.
  in.detect = opts.DetectOpts ? &*opts.DetectOpts : nullptr;
  if (const auto& io = opts.InternalOptions) {
    in.has_internal = true;
    in.enable_jwt_with_scope = io->EnableJWTWithScope;
    in.default_scopes = io->DefaultScopes;
    in.default_audience = io->DefaultAudience;
  }
  // When called from NewClient this is already the selected source, not the one the caller passed
  // in.
  in.client_cert_source = opts.ClientCertProvider;
  in.logger = opts.Logger;
  return sel::ResolveDetectOptions(in);
}

base::Result<std::shared_ptr<const phttp::Client>> NewClient(const base::ContextPtr& ctx, Options* opts) {
  if (opts == nullptr) return base::Fail(base::Error("httptransport: opts required to be non-nil"));
  // Checked before the endpoint choice and before detection, so a refused combination leaves the
  // options unchanged and reads no credentials.
  if (!(opts->InternalOptions && opts->InternalOptions->SkipValidation) && opts->DisableAuthentication &&
      detectsCredentials(*opts)) {
    return base::Fail(base::Error(
        "httptransport: DisableAuthentication is incompatible with options that set or detect credentials"));
  }
  sel::Options so;
  so.Endpoint = opts->Endpoint;
  so.ClientCertProvider = sel::ProviderOfSource(opts->ClientCertProvider);
  so.UniverseDomain = opts->UniverseDomain;
  if (opts->DetectOpts) so.Client = opts->DetectOpts->Client;
  if (opts->InternalOptions) {
    so.DefaultEndpointTemplate = opts->InternalOptions->DefaultEndpointTemplate;
    so.DefaultMTLSEndpoint = opts->InternalOptions->DefaultMTLSEndpoint;
  }
  so.Logger = ::cloud::transport::hurm::internallog::New(opts->Logger);
  auto config = sel::GetHTTPTransportConfig(so);
  if (!config) return base::Fail(config.error());

  std::shared_ptr<phttp::RoundTripper> base = opts->BaseTransport;
  // The selected provider and dialer shape connections only when the caller brings no transport.
  // The choice is made in either case, because its certificate source is also needed for
  // credential detection.
  if (!base) base = defaultBaseTransport(config->client_cert_provider, config->dial_tls_context);
  // Has to come before newTransport, which passes the options to resolveDetectOptions. Otherwise
  // detection would work with the caller's source even where the choice had turned certificates
  // off.
  opts->ClientCertProvider = sel::SourceOfProvider(config->client_cert_provider);

  auto chain = newTransport(ctx, std::move(base), *opts);
  if (!chain) return base::Fail(chain.error());
  return std::make_shared<const phttp::Client>(std::move(*chain));
}

}  // namespace cloud::auth::httptransport
