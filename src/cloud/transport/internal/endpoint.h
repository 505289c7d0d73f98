// The choice a client makes before it connects, from its DialSettings and the environment:
// whether it presents a TLS client certificate and from which source, which endpoint it talks
// to (the application's, the client library's default for the universe domain, or the
// mutual-TLS one), and whether it goes through the local secure session agent.
//
// Environment switches, read at every call:
//   HALVANE_API_USE_CLIENT_CERTIFICATE  "true" in any letter case turns client certificates on.
//   HALVANE_API_USE_MTLS_ENDPOINT       the mTLS mode: "always", "auto" (the default when both
//   HALVANE_API_USE_MTLS                are empty) or anything else (never); the older name is
//                                       read when the first is empty.
//   EXPERIMENTAL_HALVANE_API_USE_SSA    "true" in any letter case lets the agent be considered.
// With none of them set no certificate is used, no agent either, and the endpoint is the
// client library's default resolved for the universe domain.
//
// A client certificate only adds itself to TLS: server verification, host checks and the
// default roots stay as they are. Thread-safe.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "cloud/transport/internal/cert/cert.h"
#include "cloud/transport/internal/settings.h"
#include "cloud/transport/ssa/ssa.h"

namespace grpc {
class ChannelCredentials;
}

namespace cloud::transport::internal {

// The error of mutual TLS or the agent asked for outside the default universe: "mTLS is not
// supported in any universe other than <default universe domain>". Recognise it with
// IsUniverseNotSupportedMTLS.
base::Error ErrUniverseNotSupportedMTLS();
bool IsUniverseNotSupportedMTLS(const base::Error& err);

// The certificate source of the settings: none unless client certificates are on; else
// ClientCertSource, else cert::DefaultSource (whose error is returned).
base::Result<cert::SourcePtr> getClientCertificateSource(const DialSettings& settings);
// "always", "auto" or another lower-cased value.
std::string getMTLSMode();
// The endpoint to talk to, given the certificate source the settings use.
base::Result<std::string> getEndpoint(const DialSettings& settings, const cert::SourcePtr& client_cert_source);

struct HTTPTransportConfig {
  // Asked at each handshake whose server wants a certificate (cert::HTTPClientCertificate).
  cert::SourcePtr client_cert_source;
  // Set when the connection goes through the agent; then there is no certificate source.
  ssa::DialTLSContextFunc dial_tls_context;
  std::string endpoint;
};
base::Result<HTTPTransportConfig> GetHTTPTransportConfigAndEndpoint(const DialSettings& settings);

struct GRPCTransportConfig {
  std::shared_ptr<::grpc::ChannelCredentials> credentials;
  std::string endpoint;
};
// TLS credentials with the default roots and, when the settings use a certificate source, the
// certificate it gives now (asked once per call, so a renewed certificate comes with the next
// dial). A certificate whose key cannot be handed to gRPC fails the call rather than be left
// out.
base::Result<GRPCTransportConfig> GetGRPCTransportConfigAndEndpoint(const DialSettings& settings);

}  // namespace cloud::transport::internal
