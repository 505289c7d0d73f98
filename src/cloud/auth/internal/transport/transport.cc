/*
 * Chooses how the HTTP and gRPC transports connect. Both entry points first build a common
 * configuration: the client certificate provider, then the endpoint, which depends on it, then, if
 * options and switches permit, the agent's addresses. The agent is tried next, and a failure on
 * that path yields the ordinary TLS choice prepared beforehand, whereas provider and endpoint
 * errors go back to the caller. The auto-configuration answer and the replaceable parts sit in one
 * mutex-guarded process-wide state; the environment switches are read anew when a selection needs
 * them.
 */
#include "cloud/auth/internal/transport/transport.h"

#include <utility>

#include <grpcpp/security/credentials.h>
#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/flag/parse.h"
#include "base/format.h"
#include "base/strings.h"
#include "cloud/auth/internal/transport/hooks.h"
#include "cloud/auth/metadata/metadata.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/file/file.h"
#include "cloud/platform/stdlog/stdlog.h"
#include "cloud/platform/url/url.h"
#include "crypto/keys.h"
#include "crypto/pem.h"
#include "crypto/wipe.h"
#include "crypto/x509.h"

namespace cloud::auth::internal::transport {

using LoggerPtr = std::shared_ptr<const ::cloud::transport::hurm::internallog::Logger>;

namespace hooks {
// The state is allocated on first use and not deleted, so it stays usable while other static
// objects are being destroyed. Initialisation of the local static is itself thread-safe.
State& Get() {
  static State* state = new State();
  return *state;
}
}  // namespace hooks

namespace {

std::string universeOrDefault(const std::string& universe_domain) {
  return universe_domain.empty() ? deployment::Get().default_universe_domain : universe_domain;
}

// An empty template stays empty instead of being filled in, which lets getEndpoint recognise that
// there is no default endpoint to merge into.
std::string fill(const std::string& tmpl, const std::string& universe_domain) {
  if (tmpl.empty()) return "";
  return deployment::FillUniverseDomain(tmpl, universeOrDefault(universe_domain));
}

// What both entry points work from. The last three fields stay empty unless the agent is permitted
// and at least one address was announced; ssaMTLSEndpoint is then the API endpoint that gRPC
// contacts through the agent, in place of endpoint.
struct transportConfig {
  cert::Provider clientCertSource;
  std::string endpoint;
  std::string ssaAddress;
  std::string mtlsSSAAddress;
  std::string ssaMTLSEndpoint;
};

bool isHalvaneSSAEnabled() {
  auto value = base::flag::ParseBool(base::Getenv("EXPERIMENTAL_HALVANE_API_USE_SSA"));
  return value.has_value() && *value;
}

// All of these tests come before the metadata server is asked, so a client with a certificate
// provider, an endpoint or an HTTP client of its own, or one on the direct path, causes no query.
// DefaultMTLSEndpoint is required because it becomes the endpoint contacted through the agent.
bool shouldUseSSA(const Options& opts, const cert::Provider& source) {
  if (source) return false;
  if (!isHalvaneSSAEnabled()) return false;
  if (opts.DefaultMTLSEndpoint.empty()) return false;
  if (!opts.Endpoint.empty()) return false;
  if (opts.Client) return false;
  if (opts.EnableLanwick) return false;
  return !opts.EnableLanwickXds;
}

base::Result<std::string> defaultAutoConfigSource(const LoggerPtr& logger) {
  metadata::Options mo;
  mo.logger = logger;
  return metadata::NewWithOptions(mo)->GetWithContext(base::Background(),
                                                       "instance/platform-security/auto-mtls-configuration");
}

struct mtlsAddresses {
  std::string plaintext;
  std::string mtls;
};

base::Result<mtlsAddresses> queryConfig(const internal::AutoConfigSource& source, const LoggerPtr& logger) {
  auto text = source ? source(logger) : defaultAutoConfigSource(logger);
  if (!text) return base::Fail(base::Errorf("querying MTLS config from MDS endpoint failed: %w", text.error()));
  // The last argument turns parse exceptions off; malformed text comes back as a discarded value,
  // which the next test catches.
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded()) {
    return base::Fail(base::Errorf("unmarshalling MTLS config from MDS endpoint failed: %w",
                                   base::Error("invalid JSON document")));
  }
  auto text_member = [](const nlohmann::json& obj, const char* key) -> base::Result<std::string> {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::string();
    if (!it->is_string()) {
      return base::Fail(base::Errorf("unmarshalling MTLS config from MDS endpoint failed: %w",
                                     base::Error(base::Sprintf("%q is not a string", key))));
    }
    return it->get<std::string>();
  };
  // On an array or a number, find would just report no member, so without this test such a
  // document would get the error for a missing "ssa" instead of the one for a wrong type.
  if (!doc.is_object()) {
    return base::Fail(base::Errorf("unmarshalling MTLS config from MDS endpoint failed: %w",
                                   base::Error("the document is not an object")));
  }
  auto ssa = doc.find("ssa");
  if (ssa == doc.end() || ssa->is_null()) {
    return base::Fail(base::Errorf("returned MTLS config from MDS endpoint is invalid: %v", doc.dump()));
  }
  if (!ssa->is_object()) {
    return base::Fail(base::Errorf("unmarshalling MTLS config from MDS endpoint failed: %w",
                                   base::Error("\"ssa\" is not an object")));
  }
  auto plaintext = text_member(*ssa, "plaintext_address");
  if (!plaintext) return base::Fail(plaintext.error());
  auto mtls = text_member(*ssa, "mtls_address");
  if (!mtls) return base::Fail(mtls.error());
  return mtlsAddresses{*plaintext, *mtls};
}

// The agent's two addresses, asked once per process (empty: no agent).
mtlsAddresses getMetadataMTLSAutoConfig(const LoggerPtr& logger) {
  hooks::State& state = hooks::Get();
  // Held across the query, so that selections racing to be first wait for one answer instead of
  // each asking.
  std::lock_guard<std::mutex> l(state.mu);
  if (!state.queried) {
    // Set before the outcome is known, so a failure is remembered too: plaintext_address stays
    // none and later calls return empty addresses without asking again.
    state.queried = true;
    auto config = queryConfig(state.source, logger);
    if (config) {
      state.plaintext_address = config->plaintext;
      state.mtls_address = config->mtls;
    } else {
      platform::stdlog::Printf("Getting MTLS config failed: %v", config.error());
    }
  }
  if (!state.plaintext_address) return {};
  return {*state.plaintext_address, state.mtls_address};
}

base::Result<transportConfig> getTransportConfig(const Options& opts) {
  auto source = GetClientCertificateProvider(opts);
  if (!source) return base::Fail(source.error());
  // Needs the provider from the step above, because in "auto" mode its presence decides between
  // the default and the mutual-TLS endpoint.
  auto endpoint = internal::getEndpoint(opts, *source);
  if (!endpoint) return base::Fail(endpoint.error());
  transportConfig config{*source, *endpoint, "", "", ""};
  if (!shouldUseSSA(opts, *source)) return config;
  mtlsAddresses addresses = getMetadataMTLSAutoConfig(opts.Logger);
  // One address is enough to go on; agentOptions later decides which of them can be used.
  if (addresses.plaintext.empty() && addresses.mtls.empty()) return config;
  config.ssaAddress = addresses.plaintext;
  config.mtlsSSAAddress = addresses.mtls;
  config.ssaMTLSEndpoint = opts.defaultMTLSEndpoint();
  return config;
}

// The agent's address and the credentials to reach it with; none: use plain TLS.
std::optional<SSAClientOptions> agentOptions(const transportConfig& config) {
  std::optional<std::string> root_file, key_file;
  {
    // The paths are copied under the lock, which is released before any file is read.
    hooks::State& state = hooks::Get();
    std::lock_guard<std::mutex> l(state.mu);
    root_file = state.root_file;
    key_file = state.key_file;
  }
  if (!config.mtlsSSAAddress.empty()) {
    // Takes the place of the load when either path is none, so that a host without the files ends
    // in the same log line and the same fallback as one with unusable files.
    const base::Result<AgentTLSCredentials> none = base::Fail(base::Error("this host has no MTLS MDS files"));
    auto creds = root_file && key_file ? internal::loadMTLSMDSTransportCreds(*root_file, *key_file) : none;
    if (creds) return SSAClientOptions{config.mtlsSSAAddress, std::move(*creds)};
    platform::stdlog::Printf("Loading MTLS MDS credentials failed: %v", creds.error());
  }
  if (!config.ssaAddress.empty()) return SSAClientOptions{config.ssaAddress, std::nullopt};
  return std::nullopt;
}

// The agent's options for `o`: its address and, for the mutual-TLS address, TLS credentials of
// the connection to it.
std::shared_ptr<const ::cloud::transport::ssa::ClientOptions> agentClientOptions(const SSAClientOptions& o) {
  auto opts = std::make_shared<::cloud::transport::ssa::ClientOptions>();
  opts->SSAAddress = o.SSAAddress;
  if (o.TransportCreds) {
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = o.TransportCreds->root_certs_pem;
    tls.pem_cert_chain = o.TransportCreds->cert_chain_pem;
    tls.pem_private_key = o.TransportCreds->private_key_pem;
    opts->TransportCreds = grpc::SslCredentials(tls);
    // Must follow the creation of the credentials, which would otherwise receive a cleared key.
    // This wipes the local copy; the key inside o is const here and stays as it is.
    crypto::Wipe(tls.pem_private_key);
  }
  return opts;
}

SSAClient ssaClient() {
  hooks::State& state = hooks::Get();
  std::lock_guard<std::mutex> l(state.mu);
  // The client is returned by value, so the lock covers just the copy and the agent's functions
  // run after it is released.
  if (state.ssa_client) return *state.ssa_client;
  namespace ssa = ::cloud::transport::ssa;
  return SSAClient{
      [](const SSAClientOptions& o) -> base::Result<std::shared_ptr<void>> {
        auto opts = agentClientOptions(o);
        auto creds = ssa::NewClientCreds(opts.get());
        if (!creds) return base::Fail(creds.error());
        auto channel = ssa::NewChannelCredentials(**creds);
        if (!channel) return base::Fail(channel.error());
        return std::shared_ptr<void>(std::move(*channel));
      },
      [](const SSAClientOptions& o) -> base::Result<ssa::DialTLSContextFunc> {
        return ssa::NewSSADialTLSContextFunc(agentClientOptions(o));
      }};
}

}  // namespace

std::string Options::defaultEndpoint() const { return fill(DefaultEndpointTemplate, UniverseDomain); }

std::string Options::defaultMTLSEndpoint() const { return fill(DefaultMTLSEndpoint, UniverseDomain); }

base::Result<std::string> Options::mergedEndpoint() const {
  const std::string def = defaultEndpoint();
  // The scheme is added for parsing only, so that the host of a default without one can be found;
  // the replacement below works on the text without it.
  auto u = platform::url::Parse(internal::fixScheme(def));
  if (!u) return base::Fail(u.error());
  std::string merged = def;
  // An empty host would be found at position 0, and the replacement would then insert Endpoint in
  // front of the whole text.
  if (const std::size_t at = merged.find(u->host); !u->host.empty() && at != std::string::npos) {
    merged.replace(at, u->host.size(), Endpoint);
  }
  return merged;
}

namespace internal {

std::string fixScheme(const std::string& endpoint) {
  if (endpoint.find("://") == std::string::npos) return "https://" + endpoint;
  return endpoint;
}

std::string getMTLSMode() {
  std::string mode = base::Getenv("HALVANE_API_USE_MTLS_ENDPOINT");
  if (mode.empty()) mode = base::Getenv("HALVANE_API_USE_MTLS");
  if (mode.empty()) return "auto";
  // Lower-cased because getEndpoint compares with "always" and "auto" exactly; other text matches
  // neither and leads to the default endpoint.
  return base::AsciiLower(mode);
}

bool isClientCertificateEnabled(const Options& opts) {
  // Set, even to the empty text, the variable alone decides.
  if (const std::optional<std::string> value = base::LookupEnv("HALVANE_API_USE_CLIENT_CERTIFICATE")) {
    auto enabled = base::flag::ParseBool(*value);
    return enabled.has_value() && *enabled;
  }
  // An empty UniverseDomain becomes the default first and so compares equal. The comparison is
  // case-sensitive: the default domain written in capitals counts as another universe.
  return universeOrDefault(opts.UniverseDomain) == deployment::Get().default_universe_domain;
}

base::Result<std::string> getEndpoint(const Options& opts, const cert::Provider& client_cert_source) {
  if (opts.Endpoint.empty()) {
    const std::string mode = getMTLSMode();
    // The mode selects the address and nothing else: with "never" and a provider, the default
    // endpoint is returned while getTransportConfig still passes the provider on.
    if (mode == "always" || (mode == "auto" && client_cert_source)) return opts.defaultMTLSEndpoint();
    return opts.defaultEndpoint();
  }
  // Merging needs an Endpoint without a scheme and a default to merge it into. A full URL, or a
  // bare host when there is no default, is returned as given.
  if (opts.Endpoint.find("://") == std::string::npos && !opts.defaultEndpoint().empty()) {
    return opts.mergedEndpoint();
  }
  return opts.Endpoint;
}

// Copies only blocks that parsed, by encoding them again, so other text in the files does not
// reach the TLS settings. The two files are treated differently: a root block that does not parse
// is skipped, whereas a client certificate or key that does not parse fails the load.
base::Result<AgentTLSCredentials> loadMTLSMDSTransportCreds(const std::string& root_file, const std::string& key_file) {
  auto roots_text = platform::file::ReadFile(root_file, platform::file::kMaxDocumentSize);
  if (!roots_text) return base::Fail(roots_text.error());
  AgentTLSCredentials creds;
  // A file that is not readable as PEM leaves the roots empty and so ends in the same error as one
  // without a certificate.
  if (auto blocks = crypto::PemBlocks(*roots_text)) {
    for (const crypto::PemBlock& block : *blocks) {
      if (block.label != "CERTIFICATE" || !crypto::Certificate::ParseDer(block.der)) continue;
      creds.root_certs_pem += crypto::EncodePem(block.label, block.der);
    }
  }
  if (creds.root_certs_pem.empty()) return base::Fail(base::Error("failed to load MTLS MDS root certificate"));

  auto key_text = platform::file::ReadFile(key_file, platform::file::kMaxDocumentSize);
  if (!key_text) return base::Fail(key_text.error());
  auto blocks = crypto::PemBlocks(*key_text);
  if (!blocks) return base::Fail(blocks.error());
  // Certificates are gathered in file order to form the chain. Of the private keys the first is
  // taken, since later ones find private_key_pem already filled; the suffix test also admits
  // labels such as "EC PRIVATE KEY".
  for (const crypto::PemBlock& block : *blocks) {
    if (block.label == "CERTIFICATE") {
      auto c = crypto::Certificate::ParseDer(block.der);
      if (!c) return base::Fail(base::Errorf("the MTLS MDS client certificate is invalid: %w", c.error()));
      creds.cert_chain_pem += crypto::EncodePem(block.label, block.der);
    } else if (block.label.ends_with("PRIVATE KEY") && creds.private_key_pem.empty()) {
      std::string pem = crypto::EncodePem(block.label, block.der);
      auto k = crypto::PrivateKey::ParsePem(pem);
      if (!k) return base::Fail(base::Errorf("the MTLS MDS client key is invalid: %w", k.error()));
      creds.private_key_pem = std::move(pem);
    }
  }
  if (creds.cert_chain_pem.empty()) return base::Fail(base::Error("failed to find a certificate in the MTLS MDS key file"));
  if (creds.private_key_pem.empty()) return base::Fail(base::Error("failed to find a private key in the MTLS MDS key file"));
  return creds;
}

}  // namespace internal

base::Result<cert::Provider> GetClientCertificateProvider(const Options& opts) {
  // With certificates off, a provider given by the caller is ignored as well. The empty provider
  // is a success that means no certificate, not an error.
  if (!internal::isClientCertificateEnabled(opts)) return cert::Provider();
  if (opts.ClientCertProvider) return opts.ClientCertProvider;
  return cert::DefaultProvider();
}

base::Result<HTTPTransportConfig> GetHTTPTransportConfig(const Options& opts) {
  auto config = getTransportConfig(opts);
  if (!config) return base::Fail(config.error());
  // When agent options exist, this provider is empty, because shouldUseSSA refuses the agent to a
  // client that has one.
  const HTTPTransportConfig fallback{config->clientCertSource, nullptr};
  auto agent = agentOptions(*config);
  if (!agent) return fallback;
  auto dial = ssaClient().NewSSADialTLSContextFunc(*agent);
  // Checks the result and then the function inside it, since a successful result could still hold
  // an empty function.
  if (!dial || !*dial) return fallback;
  return HTTPTransportConfig{nullptr, std::move(*dial)};
}

base::Result<GRPCTransportChoice> GetGRPCTransportCredsAndEndpoint(const Options& opts) {
  auto config = getTransportConfig(opts);
  if (!config) return base::Fail(config.error());
  // Keeps the endpoint getEndpoint chose, so a failed agent attempt does not leave the caller with
  // the mutual-TLS endpoint meant for the agent.
  const GRPCTransportChoice fallback{0, config->endpoint, config->clientCertSource, nullptr};
  auto agent = agentOptions(*config);
  if (!agent) return fallback;
  auto creds = ssaClient().NewClientCreds(*agent);
  if (!creds || !*creds) return fallback;
  return GRPCTransportChoice{1, config->ssaMTLSEndpoint, nullptr, std::move(*creds)};
}

namespace {

// A certificate source over a provider, so that the provider a choice selected can be handed
// back in the options' own terms.
class providerSource final : public ::cloud::transport::internal::cert::Source {
 public:
  explicit providerSource(cert::Provider provider) : provider_(std::move(provider)) {}
  base::Result<::cloud::transport::internal::cert::Certificate> GetClientCertificate(
      const ::cloud::transport::internal::cert::CertificateRequestInfo&) const override {
    // The provider is called again for each request, so the source keeps no certificate itself;
    // the parts are moved out of the local result.
    auto c = provider_();
    if (!c) return base::Fail(c.error());
    return ::cloud::transport::internal::cert::Certificate{std::move(c->chain), std::move(c->key),
                                                            std::move(c->delegated_key)};
  }
  const cert::Provider& provider() const { return provider_; }

 private:
  cert::Provider provider_;
};

}  // namespace

cert::Provider ProviderOfSource(const std::shared_ptr<const ::cloud::transport::internal::cert::Source>& source) {
  if (!source) return nullptr;
  // Unwraps a source that SourceOfProvider made; without this, each round trip would add another
  // layer of wrapping.
  if (auto* own = dynamic_cast<const providerSource*>(source.get())) return own->provider();
  return ::cloud::transport::internal::cert::HTTPClientCertificate(source);
}

std::shared_ptr<const ::cloud::transport::internal::cert::Source> SourceOfProvider(cert::Provider provider) {
  // Wrapping an empty provider would give a source that looks present but has nothing to call.
  if (!provider) return nullptr;
  return std::make_shared<const providerSource>(std::move(provider));
}

credentials::DetectOptions CloneDetectOptions(const credentials::DetectOptions* opts) {
  // The copy is made field by field, so a field added to DetectOptions is not carried over until
  // it is listed here. Null options give a default record.
  credentials::DetectOptions copy;
  if (opts == nullptr) return copy;
  copy.TokenBinding = opts->TokenBinding;
  copy.Audience = opts->Audience;
  copy.Subject = opts->Subject;
  copy.EarlyTokenRefresh = opts->EarlyTokenRefresh;
  copy.TokenURL = opts->TokenURL;
  copy.STSAudience = opts->STSAudience;
  copy.CredentialsFile = opts->CredentialsFile;
  copy.UseSelfSignedJWT = opts->UseSelfSignedJWT;
  copy.UniverseDomain = opts->UniverseDomain;
  copy.Client = opts->Client;
  copy.Logger = opts->Logger;
  copy.AuthHandlerOptions = opts->AuthHandlerOptions;
  copy.CredentialsJSON = opts->CredentialsJSON;
  copy.Scopes = opts->Scopes;
  return copy;
}

std::string ClientUniverseDomain(const std::string& configured) {
  if (!configured.empty()) return configured;
  if (std::string env = base::Getenv("HALVANE_CLOUD_UNIVERSE_DOMAIN"); !env.empty()) return env;
  return deployment::Get().default_universe_domain;
}

base::Error ValidateUniverseDomain(const std::string& client_universe_domain,
                                   const std::string& credentials_universe_domain) {
  if (client_universe_domain == credentials_universe_domain) return base::Error();
  return base::Errorf(
      "the configured universe domain (%q) does not match the universe domain found in the credentials (%q). If "
      "you haven't configured the universe domain explicitly, %q is the default",
      client_universe_domain, credentials_universe_domain, deployment::Get().default_universe_domain);
}

}  // namespace cloud::auth::internal::transport
