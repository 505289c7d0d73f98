// transport: the connection choice of the credentials library's own HTTP and gRPC transports,
// taken once when a client is built: which endpoint to contact, and whether the connection
// presents a client certificate, or goes through the local secure session agent (which the
// metadata server's auto-configuration announces, possibly on a mutual-TLS address whose
// credentials it provisions in two fixed files). Also the two routines both transports share:
// copying detection options and checking the universe domain of the credentials.
//
// Environment switches, read at each selection:
//   HALVANE_API_USE_CLIENT_CERTIFICATE  when set (even empty) it alone decides: its boolean
//                                       value, text that is no boolean counting as false;
//                                       unset: on exactly in the default universe domain.
//   HALVANE_API_USE_MTLS_ENDPOINT       "always", "auto" (the default when both are empty) or
//   HALVANE_API_USE_MTLS                anything else (never), any case; the older name is read
//                                       when the first is empty.
//   EXPERIMENTAL_HALVANE_API_USE_SSA    boolean; absent or no boolean: the agent is not used.
// Booleans are "1", "t", "T", "TRUE", "true", "True" and "0", "f", "F", "FALSE", "false",
// "False".
//
// Nothing about the agent is fatal: a failed auto-configuration query disables it for the rest
// of the process, unreadable agent credentials fall back to its plaintext address, and agent
// credentials that cannot be made fall back to ordinary TLS. The fallbacks are logged on the
// process's plain standard logger. Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "cloud/auth/credentials/detect_options.h"
#include "cloud/auth/internal/cert/cert.h"
#include "cloud/transport/ssa/ssa.h"

namespace cloud::auth::internal::transport {

struct Options {
  // Empty: the defaults below.
  std::string Endpoint{};
  // The API's default and mutual-TLS endpoints, holding "UNIVERSE_DOMAIN".
  std::string DefaultEndpointTemplate{};
  std::string DefaultMTLSEndpoint{};
  // The caller's certificate source; null: the default one (when certificates are on).
  cert::Provider ClientCertProvider{};
  // The HTTP client of the caller's detection options.
  std::shared_ptr<const platform::http::Client> Client{};
  // Empty: the default universe domain.
  std::string UniverseDomain{};
  // The direct network path and its xDS form (gRPC only).
  bool EnableLanwick = false;
  bool EnableLanwickXds = false;
  // The logger of the metadata-server query.
  std::shared_ptr<const ::cloud::transport::hurm::internallog::Logger> Logger{};

  std::string defaultEndpoint() const;
  std::string defaultMTLSEndpoint() const;
  // The default endpoint with the host (and port) of its URL replaced by Endpoint.
  base::Result<std::string> mergedEndpoint() const;
};

// The credentials the agent is reached with over its mutual-TLS address: the PEM roots that
// authenticate it and the client certificate with its key.
struct AgentTLSCredentials {
  std::string root_certs_pem;
  std::string cert_chain_pem;
  std::string private_key_pem;
};

// What a transport hands to the agent's client: its address and, for the mutual-TLS address,
// the credentials to reach it with.
struct SSAClientOptions {
  std::string SSAAddress;
  std::optional<AgentTLSCredentials> TransportCreds;
};

// The agent's client, replaceable (by tests). The default is cloud/transport/ssa's: HTTP gets its
// dial function; its gRPC credentials cannot be handed to this gRPC runtime, so that creation
// fails and gRPC falls back to plain TLS.
struct SSAClient {
  std::function<base::Result<std::shared_ptr<void>>(const SSAClientOptions&)> NewClientCreds;
  std::function<base::Result<::cloud::transport::ssa::DialTLSContextFunc>(const SSAClientOptions&)>
      NewSSADialTLSContextFunc;
};

// The HTTP transport's choice: at most one of the two is set.
struct HTTPTransportConfig {
  cert::Provider client_cert_provider;
  ::cloud::transport::ssa::DialTLSContextFunc dial_tls_context;
};
base::Result<HTTPTransportConfig> GetHTTPTransportConfig(const Options& opts);

// The gRPC transport's choice. TransportType 0: ordinary TLS to Endpoint presenting
// client_cert_provider's certificate (if any); 1: through the agent, whose credentials
// ssa_creds are.
struct GRPCTransportChoice {
  int TransportType = 0;
  std::string Endpoint;
  cert::Provider client_cert_provider;
  std::shared_ptr<void> ssa_creds;
};
base::Result<GRPCTransportChoice> GetGRPCTransportCredsAndEndpoint(const Options& opts);

// None when certificates are off; else ClientCertProvider when given, else cert::DefaultProvider.
base::Result<cert::Provider> GetClientCertificateProvider(const Options& opts);

// The caller's certificate source as the choice's provider (null for none), and the provider a
// choice selected as a source for the caller's options (null for none). A source made by
// SourceOfProvider gives back its provider unchanged.
cert::Provider ProviderOfSource(const std::shared_ptr<const ::cloud::transport::internal::cert::Source>& source);
std::shared_ptr<const ::cloud::transport::internal::cert::Source> SourceOfProvider(cert::Provider provider);

// A fresh copy; DisableAsyncRefresh stays off in it, Client, Logger and the authorization handler
// are shared.
credentials::DetectOptions CloneDetectOptions(const credentials::DetectOptions* opts);

// The universe domain a client checks its credentials against: `configured` when not empty,
// else HALVANE_CLOUD_UNIVERSE_DOMAIN when not empty, else the default universe domain.
std::string ClientUniverseDomain(const std::string& configured);

// None when the two are equal (case matters), else the mismatch error.
base::Error ValidateUniverseDomain(const std::string& client_universe_domain,
                                   const std::string& credentials_universe_domain);

// The fixed files the metadata server provisions for the mutual-TLS agent connection.
inline constexpr const char* kMTLSMDSRootFile = "/run/halvane-mds-mtls/root.crt";
inline constexpr const char* kMTLSMDSKeyFile = "/run/halvane-mds-mtls/client.key";

namespace internal {

std::string getMTLSMode();
bool isClientCertificateEnabled(const Options& opts);
base::Result<std::string> getEndpoint(const Options& opts, const cert::Provider& client_cert_source);
std::string fixScheme(const std::string& endpoint);
// The agent's credentials from the two files: the roots must hold a certificate, the key file
// a certificate and its key.
base::Result<AgentTLSCredentials> loadMTLSMDSTransportCreds(const std::string& root_file, const std::string& key_file);

// The auto-configuration document's text; by default the metadata server's answer.
using AutoConfigSource =
    std::function<base::Result<std::string>(const std::shared_ptr<const ::cloud::transport::hurm::internallog::Logger>&)>;

}  // namespace internal

}  // namespace cloud::auth::internal::transport
