// Transport credentials of the second-generation secure session agent: for each connection a
// stream to the agent is opened, the agent is asked for a TLS configuration (its private key
// stays with the agent, which also judges the peer's chain), and the TLS handshake runs locally
// over the raw connection with OpenSSL. When the agent path fails, a client handshake can hand
// the raw connection to a caller's fallback handshake.
//
// Credentials are read-only after creation apart from OverrideServerName, which callers use
// before they share the credentials. A handshake uses its own stream; the agent connection cache
// is the only shared structure.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cloud/transport/ssa/certverifier/certverifier.h"
#include "cloud/transport/ssa/fallback/fallback.h"
#include "cloud/transport/ssa/netconn/netconn.h"
#include "cloud/transport/ssa/proto/v2/ssa.pb.h"
#include "cloud/transport/ssa/stream/stream.h"
#include "cloud/transport/ssa/tlsconfigstore/tls_config.h"
#include "cloud/transport/ssa/tokenmanager/tokenmanager.h"

namespace grpc {
class ChannelCredentials;
}

namespace cloud::transport::ssa::v2 {

using Identity = ::ssa::proto::v2::Identity;
using TokenManager = std::shared_ptr<const tokenmanager::AccessTokenManager>;

using fallback::ProtocolInfo;

// What a locally run TLS handshake established.
class TLSAuthInfo final : public fallback::AuthInfo {
 public:
  std::string AuthType() const override { return "tls"; }
  int version = 0;                 // OpenSSL's version number (TLS1_3_VERSION, ...)
  std::string cipher_suite;        // OpenSSL's name of the suite
  std::string negotiated_protocol; // ALPN, empty when none
  std::string server_name;         // the name the client sent or the server received
  std::vector<std::string> peer_certificates;  // DER, leaf first; empty when the peer sent none
};

// The host of "host:port" ("[host]:port" for IPv6); the whole text when it does not split.
std::string HostPart(const std::string& hostport);

class SSAv2TransportCreds final : public fallback::TransportCredentials {
 public:
  // What NewClientCreds fills; exposed for tests and for Clone.
  struct Fields {
    ProtocolInfo info;
    bool isClient = false;
    std::string serverName;
    std::string ssav2Address;
    std::shared_ptr<::grpc::ChannelCredentials> transportCreds;
    TokenManager tokenManager;
    std::optional<Identity> localIdentity;
    std::optional<std::vector<std::optional<Identity>>> localIdentities;
    certverifier::VerificationMode verificationMode{};
    fallback::ClientHandshake fallbackClientHandshake;
    stream::StreamFactory getSSAStream;
    std::string serverAuthorizationPolicy;
  };
  explicit SSAv2TransportCreds(Fields fields) : f_(std::move(fields)) {}

  // The TLS handshake of a client over `conn` to `authority` ("host:port" or a host), with the
  // agent's configuration. On every failure of the agent path the fallback handshake, when set,
  // gets the caller's context, the authority, the raw connection and the error.
  base::Result<fallback::HandshakeResult> ClientHandshake(const base::ContextPtr& ctx, const std::string& authority,
                                                          std::unique_ptr<netconn::Conn> conn) override;
  // The TLS handshake of a server over `conn`, with a configuration the agent chooses per hello.
  base::Result<fallback::HandshakeResult> ServerHandshake(std::unique_ptr<netconn::Conn> conn) override;
  ProtocolInfo Info() const override { return f_.info; }
  // Same content except the agent's transport credentials, stream factory and policy: a clone
  // reaches the agent in plaintext over the default stream and sends an empty policy.
  std::unique_ptr<fallback::TransportCredentials> Clone() const override;
  // Stores the host part of `name` as the server name sent to the agent and reported by Info.
  void OverrideServerName(const std::string& name) override;

  const Fields& fields() const { return f_; }

 private:
  Fields f_;
};

// Client credentials; never fails (without SSA_ACCESS_TOKEN they carry no token manager).
std::unique_ptr<SSAv2TransportCreds> NewClientCreds(std::string ssa_address,
                                                     std::shared_ptr<::grpc::ChannelCredentials> transport_creds,
                                                     std::optional<Identity> local_identity,
                                                     certverifier::VerificationMode verification_mode,
                                                     fallback::ClientHandshake fallback_handshake,
                                                     stream::StreamFactory get_ssa_stream,
                                                     std::string server_authorization_policy);

// One client configuration for a connection to `server_name` (its host part), over a new stream
// that stays open for the handshake that uses it and ends with `ctx`.
base::Result<tlsconfigstore::ClientTLSConfig> NewClientTLSConfig(
    const base::ContextPtr& ctx, const std::string& ssa_address,
    const std::shared_ptr<::grpc::ChannelCredentials>& transport_creds, const TokenManager& token_manager,
    certverifier::VerificationMode verification_mode, const std::string& server_name, std::string policy,
    const stream::StreamFactory& get_ssa_stream, const std::optional<Identity>& local_identity);

}  // namespace cloud::transport::ssa::v2
