/*
 * Builds gRPC channels from Options and wraps them in a pool. Dial checks the options and runs
 * dial once for each connection, all on the same Options, so what one run writes there is seen by
 * the next. Within dial, settings are gathered as a list of functions that are applied in order to
 * one DialConfig at the end, which lets later entries override earlier ones. The order is
 * transport security, per-call credentials, the possible switch to the direct path, telemetry, and
 * the caller's own options. The finished config goes to a replaceable channel maker.
 */
#include "cloud/auth/grpctransport/grpctransport.h"

#include <grpc/grpc.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/client_interceptor.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/format.h"
#include "cloud/auth/credentials.h"
#include "cloud/auth/credentials/detect.h"
#include "cloud/auth/grpctransport/callcreds.h"
#include "cloud/auth/grpctransport/detect.h"
#include "cloud/auth/grpctransport/directpath.h"
#include "cloud/auth/grpctransport/telemetry.h"
#include "cloud/auth/internal/transport/transport.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/roots/roots.h"
#include "cloud/transport/hurm/internallog/internallog.h"
#include "cloud/transport/internal/cert/cert.h"
#include "crypto/pem.h"
#include "crypto/wipe.h"

namespace cloud::auth::grpctransport {
namespace {

namespace sel = internal::transport;
using transport::internal::DialConfig;
using transport::internal::GRPCDialOption;

constexpr char kQuotaProjectKey[] = "X-hlvn-user-project";

// True only for credentials the caller named: an API key, a credentials object, or JSON or a file
// in DetectOpts. DetectOpts with neither of the last two does not count, so it can go together
// with DisableAuthentication.
bool detectsCredentials(const Options& opts) {
  if (!opts.APIKey.empty() || opts.Credentials) return true;
  return opts.DetectOpts && (!opts.DetectOpts->CredentialsJSON.empty() || !opts.DetectOpts->CredentialsFile.empty());
}

// TLS to the endpoint, trusting the deployment's roots (the system's when it names none) and
// presenting the provider's certificate, read now.
base::Result<std::shared_ptr<::grpc::ChannelCredentials>> tlsCredentials(const internal::cert::Provider& provider) {
  ::grpc::SslCredentialsOptions tls;
  auto roots = ::cloud::platform::roots::GRPCRootsPem(deployment::Get().root_cas_pem);
  if (!roots) return base::Fail(base::Errorf("grpctransport: the roots for TLS: %w", roots.error()));
  tls.pem_root_certs = std::move(*roots);
  if (provider) {
    auto cert = provider();
    if (!cert) return base::Fail(cert.error());
    // An empty chain is no error; the connection then goes ahead without a client certificate.
    if (!cert->chain.empty()) {
      // A chain without a key in memory means a remote signer holds it, and gRPC needs the key
      // bytes themselves.
      if (cert->key == nullptr) {
        return base::Fail(base::Error("grpctransport: remote-signer client keys are not supported for gRPC connections"));
      }
      for (const crypto::Certificate& c : cert->chain) tls.pem_cert_chain += crypto::EncodePem("CERTIFICATE", c.Der());
      tls.pem_private_key = cert->key->MarshalPkcs8Pem();
    }
  }
  std::shared_ptr<::grpc::ChannelCredentials> creds = ::grpc::SslCredentials(tls);
  // The key is cleared only after gRPC has taken its own copy; doing it earlier would hand over a
  // blank key.
  crypto::Wipe(tls.pem_private_key);
  return creds;
}

base::Result<std::shared_ptr<::grpc::Channel>> newChannel(const base::ContextPtr&, const DialConfig& config) {
  // Checked this late because any dial option, the caller's included, may have replaced the
  // credentials.
  if (config.credentials == nullptr) {
    return base::Fail(base::Error("grpctransport: the dial has no usable transport credentials"));
  }
  return transport::internal::NewChannel(config);
}

NewChannelFunc& newChannelSeam() {
  // Allocated once and never deleted, so the returned reference stays valid until the process
  // ends. There is no lock around it.
  static NewChannelFunc* const seam = new NewChannelFunc(newChannel);
  return *seam;
}

// Without InternalOptions nothing is allowed; otherwise the kind must match an entry exactly.
bool allowsBoundTokens(const Options& opts, std::string_view kind) {
  if (!opts.InternalOptions) return false;
  const auto& kinds = opts.InternalOptions->AllowHardBoundTokens;
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace

// Each object keeps the maker it displaced. With A made and then B, destroying B brings back A,
// and destroying A brings back the default.
ScopedNewChannelForTesting::ScopedNewChannelForTesting(NewChannelFunc f) : previous_(std::move(newChannelSeam())) {
  newChannelSeam() = std::move(f);
}
ScopedNewChannelForTesting::~ScopedNewChannelForTesting() { newChannelSeam() = std::move(previous_); }

base::Result<std::shared_ptr<::grpc::Channel>> dial(const base::ContextPtr& ctx, bool secure, Options& opts) {
  sel::Options so;
  so.Endpoint = opts.Endpoint;
  so.ClientCertProvider = sel::ProviderOfSource(opts.ClientCertProvider);
  so.UniverseDomain = opts.UniverseDomain;
  if (opts.DetectOpts) so.Client = opts.DetectOpts->Client;
  so.Logger = ::cloud::transport::hurm::internallog::New(opts.Logger);
  if (const auto& io = opts.InternalOptions) {
    so.DefaultEndpointTemplate = io->DefaultEndpointTemplate;
    so.DefaultMTLSEndpoint = io->DefaultMTLSEndpoint;
    so.EnableLanwick = io->EnableLanwick;
    so.EnableLanwickXds = io->EnableLanwickXds;
  }
  auto choice = sel::GetGRPCTransportCredsAndEndpoint(so);
  if (!choice) return base::Fail(choice.error());
  std::string endpoint = choice->Endpoint;

  std::shared_ptr<::grpc::ChannelCredentials> transportCreds;
  if (!secure) {
    // A plaintext dial does not look at the transport type chosen, so the refusal of the agent
    // below concerns secure dials alone.
    transportCreds = ::grpc::InsecureChannelCredentials();
  } else if (choice->TransportType == 1) {
    // The agent's credentials come as the agent client's own record, which gRPC channels cannot
    // take; a connection that must go through the agent fails rather than silently bypass it.
    return base::Fail(base::Error("grpctransport: connections through the secure session agent are not supported"));
  } else {
    auto tls = tlsCredentials(choice->client_cert_provider);
    if (!tls) return base::Fail(tls.error());
    transportCreds = std::move(*tls);
  }
  // First in the list, so everything after it can replace the credentials. The function shares
  // ownership of them and so keeps them alive until it is applied.
  std::vector<GRPCDialOption> dialOpts{[transportCreds](DialConfig& config) { config.credentials = transportCreds; }};

  auto provider = sel::GetClientCertificateProvider(so);
  if (!provider) return base::Fail(provider.error());
  // Written back before opts goes to resolveDetectOptions, and also read by the next dial of the
  // same pool.
  opts.ClientCertProvider = sel::SourceOfProvider(*provider);

  // An API key wins over Credentials and over DisableAuthentication. This branch skips the quota
  // project lookup and never considers the direct path.
  if (!opts.APIKey.empty()) {
    dialOpts.push_back(
        WithPerCallCredentials(PerCallCredentials(std::make_shared<const grpcKeyProvider>(opts.APIKey, opts.Metadata, secure))));
  } else if (!opts.DisableAuthentication) {
    std::shared_ptr<const Credentials> creds = opts.Credentials;
    if (!creds) {
      credentials::DetectOptions detect = resolveDetectOptions(opts);
      if (choice->TransportType == 1 && allowsBoundTokens(opts, "MTLS_SSA")) detect.TokenBinding = credentials::BindingMTLS;
      auto detected = credentials::DetectDefault(&detect);
      if (!detected) return base::Fail(detected.error());
      creds = *detected;
    }
    auto quota = creds->QuotaProjectID(ctx);
    if (!quota) return base::Fail(quota.error());
    // A copy, so that a quota project found while the caller gave no metadata reaches the call but
    // leaves opts.Metadata unset.
    std::optional<Metadata> metadata = opts.Metadata;
    if (!quota->empty()) {
      if (!metadata) metadata.emplace();
      // An entry the caller set is kept. Otherwise the quota project goes into the copy and, if
      // the caller gave a map, into that too, where the next dial of the pool finds it.
      if (!metadata->contains(kQuotaProjectKey)) {
        (*metadata)[kQuotaProjectKey] = *quota;
        if (opts.Metadata) (*opts.Metadata)[kQuotaProjectKey] = *quota;
      }
    }
    dialOpts.push_back(WithPerCallCredentials(PerCallCredentials(std::make_shared<const grpcCredentialsProvider>(
        creds, secure, std::move(metadata), opts.UniverseDomain, endpoint))));

    // Takes over the options gathered so far and returns them unchanged or replaced, with the
    // endpoint to match. It must come after the security and credentials are in the list, which it
    // may drop, and before telemetry and the caller's options, which therefore hold on both paths.
    // Credentials for the direct path are built without metadata, so neither the quota project nor
    // fixed headers are sent there.
    auto lanwick = configureLanwick(
        ctx, std::move(dialOpts), opts, endpoint, creds,
        [](const std::shared_ptr<const Credentials>& c, const std::string& ep) {
          return PerCallCredentials(std::make_shared<const grpcCredentialsProvider>(c, false, std::nullopt, "", ep));
        });
    if (!lanwick) return base::Fail(lanwick.error());
    dialOpts = std::move(lanwick->dialOpts);
    endpoint = std::move(lanwick->endpoint);
  }

  dialOpts = addOpenTelemetryStatsHandler(std::move(dialOpts), opts, endpoint);
  // The caller's options come last and so have the final word over everything set above.
  dialOpts.insert(dialOpts.end(), opts.GRPCDialOpts.begin(), opts.GRPCDialOpts.end());

  DialConfig config;
  config.target = endpoint;
  // Each channel keeps connections of its own, so that the channels of a pool are distinct
  // connections rather than views of one that equal channels would share.
  config.args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  for (const GRPCDialOption& opt : dialOpts) {
    // An empty option is skipped, not called.
    if (opt) opt(config);
  }
  return newChannelSeam()(ctx, config);
}

base::Result<std::shared_ptr<GRPCClientConnPool>> Dial(const base::ContextPtr& ctx, bool secure, Options* opts) {
  if (opts == nullptr) return base::Fail(base::Error("grpctransport: opts required to be non-nil"));
  // Checked before the first dial, so a refused combination leaves opts untouched.
  if (!(opts->InternalOptions && opts->InternalOptions->SkipValidation) && opts->DisableAuthentication &&
      detectsCredentials(*opts)) {
    return base::Fail(base::Error(
        "grpctransport: DisableAuthentication is incompatible with options that set or detect credentials"));
  }
  // Detected credentials are not stored in opts, so a PoolSize of 4 without Credentials or an API
  // key detects four times. Values of 1 and below take the single connection path.
  if (opts->PoolSize > 1) {
    std::vector<std::shared_ptr<::grpc::Channel>> conns;
    for (int i = 0; i < opts->PoolSize; ++i) {
      auto conn = dial(ctx, secure, *opts);
      if (!conn) {
        // Letting go of the channels made so far closes them.
        conns.clear();
        return base::Fail(conn.error());
      }
      conns.push_back(std::move(*conn));
    }
    return std::shared_ptr<GRPCClientConnPool>(std::make_shared<roundRobinConnPool>(std::move(conns)));
  }
  auto conn = dial(ctx, secure, *opts);
  if (!conn) return base::Fail(conn.error());
  return std::shared_ptr<GRPCClientConnPool>(std::make_shared<singleConnPool>(std::move(*conn)));
}

}  // namespace cloud::auth::grpctransport
