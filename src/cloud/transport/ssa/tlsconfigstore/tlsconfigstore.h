// Asks the second-generation secure session agent how a TLS connection is to be set up, and turns
// its answer into a configuration of the local TLS stack (tls_config.h): the certificate chain
// comes from the agent, its private key stays there (remotesigner), and the peer's chain is
// judged there (certverifier).
//
// The client asks once per handshake; the server asks once per client hello, with the name the
// client asked for. Each request, and the signing and validation requests of the same handshake,
// use the handshake's one stream one after another. Functions here may be called from any
// thread, each with a stream of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "cloud/transport/ssa/certverifier/certverifier.h"
#include "cloud/transport/ssa/proto/v2/ssa.pb.h"
#include "cloud/transport/ssa/stream/stream.h"
#include "cloud/transport/ssa/tlsconfigstore/tls_config.h"
#include "cloud/transport/ssa/tokenmanager/tokenmanager.h"

namespace cloud::transport::ssa::tlsconfigstore {

using Identity = ::ssa::proto::v2::Identity;
using TokenManager = std::shared_ptr<const tokenmanager::AccessTokenManager>;

// What the server asks of a client's certificate: 1 nothing, 2 one that may come, any other
// (0, 3 to 5 and unknown values) one that must come; the agent judges it in every case.
ClientAuth GetTLSClientAuthType(::ssa::proto::v2::ServerTlsConfiguration::RequestClientCertificate policy);

// The authentication mechanisms of a request: none without a token manager; for an empty list
// one mechanism without identity holding the default token; otherwise one per identity, in
// order, holding the default token for an absent identity and the identity's token (and the
// identity) for a present one. A token that cannot be had is logged and its mechanism left out.
std::vector<::ssa::proto::v2::AuthenticationMechanism> GetAuthMechanisms(
    const TokenManager& token_manager, const std::vector<std::optional<Identity>>& identities);

// Asks the agent for the client configuration of a connection to `server_name` over `stream`,
// presenting `local_identity` and its token. The agent's texts: a non-zero status gives "failed
// to get TLS configuration from SSA: %d, %v"; an answer without a client configuration "SSAv2
// response lacks client TLS configuration"; a chain entry without PEM "certificate in
// CertificateChain obtained from SSAv2 is empty" (a certificate that does not parse its parse
// error); a version outside 1 to 4 "SSAv2 provided invalid MinTlsVersion: %v" (or
// MaxTlsVersion) with the version's name; a maximum below the minimum "SSAv2 provided
// minVersion > maxVersion" (answer.h). An empty chain gives a configuration without client
// certificate.
base::Result<ClientTLSConfig> GetTLSConfigurationForClient(const std::string& server_name,
                                                           std::shared_ptr<stream::SSAStream> stream,
                                                           const TokenManager& token_manager,
                                                           certverifier::VerificationMode mode, std::string policy,
                                                           const std::optional<Identity>& local_identity);

// The server configuration: only the per-hello callback of ClientConfig.
ServerTLSConfig GetTLSConfigurationForServer(std::shared_ptr<stream::SSAStream> stream, TokenManager token_manager,
                                             std::vector<std::optional<Identity>> local_identities,
                                             certverifier::VerificationMode mode);

// The per-hello callback: asks the agent (GetServerConfigFromSSAv2) with the hello's server name
// and makes the connection's configuration of the answer, with the texts of
// GetTLSConfigurationForClient; an empty chain gives "SSAv2 server TLS configuration has an
// empty certificate chain".
ConfigForClient ClientConfig(TokenManager token_manager, std::vector<std::optional<Identity>> local_identities,
                             certverifier::VerificationMode mode, std::shared_ptr<stream::SSAStream> stream);

// The agent's server configuration for `server_name`, presenting the first local identity (when
// there is one) and the mechanisms of all. Send and receive errors are returned unlogged; a
// non-zero status and a missing server configuration as for the client.
base::Result<::ssa::proto::v2::ServerTlsConfiguration> GetServerConfigFromSSAv2(
    const TokenManager& token_manager, const std::vector<std::optional<Identity>>& local_identities,
    const std::string& server_name, stream::SSAStream& stream);

namespace internal {
// The configurations made of the agent's answers, after the request.
base::Result<ClientTLSConfig> ClientConfigFromAnswer(const ::ssa::proto::v2::ClientTlsConfiguration& answer,
                                                     const std::string& server_name,
                                                     std::shared_ptr<stream::SSAStream> stream,
                                                     certverifier::VerificationMode mode, std::string policy);
base::Result<ServerConnectionConfig> ServerConfigFromAnswer(const ::ssa::proto::v2::ServerTlsConfiguration& answer,
                                                            std::shared_ptr<stream::SSAStream> stream,
                                                            certverifier::VerificationMode mode);
}  // namespace internal

}  // namespace cloud::transport::ssa::tlsconfigstore
