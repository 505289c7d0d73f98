/*
 * Runs the configuration exchange with the agent: one request out, one response in, then a local
 * configuration built from the answer. The client functions do this once when called; the server
 * side wraps the same steps in a callback that runs for a client hello. The resulting
 * configuration's private key and peer verifier share the stream the request used, so the response
 * must be read before either of them sends anything. Failures while building come back as results,
 * while signing failures during the handshake are recorded in the configuration's
 * HandshakeFailure.
 */
#include "cloud/transport/ssa/tlsconfigstore/tlsconfigstore.h"

#include "base/format.h"
#include "base/log/log.h"
#include "cloud/transport/ssa/remotesigner/remotesigner.h"

namespace cloud::transport::ssa::tlsconfigstore {
namespace {

namespace pb = ::ssa::proto::v2;

// An identity in log lines: its one-line text form, "<nil>" when absent.
std::string IdentityText(const std::optional<Identity>& identity) {
  return identity ? identity->ShortDebugString() : "<nil>";
}

// The agent's signer of `leaf` as the certificate's key; its failures go to `failure`.
base::Result<std::shared_ptr<const crypto::DelegatedKey>> RemoteKey(const crypto::Certificate& leaf,
                                                                    std::shared_ptr<stream::SSAStream> stream,
                                                                    const std::shared_ptr<HandshakeFailure>& failure) {
  // The callback keeps its own reference to `failure`, so a signing error late in the handshake is
  // still recorded, even if the configuration that created the object was copied or destroyed
  // meanwhile.
  auto signer = remotesigner::RemoteSigner::New(leaf, std::move(stream));
  auto key = signer->PrivateKey([failure](const base::Error& err) { failure->Record(err); });
  if (!key) return base::Fail(key.error());
  return std::make_shared<const crypto::DelegatedKey>(std::move(*key));
}

// Code 0 gives an empty error, which tests false in the callers' `if`. Code 7 with details "not
// for you" gives "failed to get TLS configuration from SSA: 7, not for you".
base::Error CheckStatus(const pb::SessionResp& resp) {
  if (resp.status().code() == 0) return base::Error();
  return base::Errorf("failed to get TLS configuration from SSA: %d, %v", resp.status().code(), resp.status().details());
}

}  // namespace

// Unknown numbers reach the default branch, so a policy value added to the protocol later, say 42,
// leads to a required certificate and not to a laxer setting.
ClientAuth GetTLSClientAuthType(pb::ServerTlsConfiguration::RequestClientCertificate policy) {
  switch (policy) {
    case pb::ServerTlsConfiguration::DONT_REQUEST_CLIENT_CERTIFICATE: return ClientAuth::kNone;
    case pb::ServerTlsConfiguration::REQUEST_CLIENT_CERTIFICATE_BUT_DONT_VERIFY: return ClientAuth::kRequest;
    default: return ClientAuth::kRequireAny;
  }
}

// A missing token is not an error for the caller: the request still goes out with the mechanisms
// that remain, possibly none, and the agent decides whether that is enough.
std::vector<pb::AuthenticationMechanism> GetAuthMechanisms(const TokenManager& token_manager,
                                                           const std::vector<std::optional<Identity>>& identities) {
  std::vector<pb::AuthenticationMechanism> mechanisms;
  if (token_manager == nullptr) return mechanisms;
  // Reached for a truly empty list. GetTLSConfigurationForClient passes a list of one even without
  // an identity, so its absent identity takes the loop below and logs the other text.
  if (identities.empty()) {
    auto token = token_manager->DefaultToken();
    if (!token) {
      base::log::Infof("Unable to get token for empty local identity: %v", token.error());
      return mechanisms;
    }
    mechanisms.emplace_back().set_token(*token);
    return mechanisms;
  }
  for (const std::optional<Identity>& identity : identities) {
    if (!identity) {
      auto token = token_manager->DefaultToken();
      if (!token) {
        base::log::Infof("Unable to get default token for local identity %v: %v", IdentityText(identity), token.error());
        continue;
      }
      mechanisms.emplace_back().set_token(*token);
      continue;
    }
    auto token = token_manager->Token(*identity);
    if (!token) {
      base::log::Infof("Unable to get token for local identity %v: %v", IdentityText(identity), token.error());
      continue;
    }
    // Added after the token is in hand, so a failed lookup leaves no half-filled mechanism behind.
    pb::AuthenticationMechanism& mechanism = mechanisms.emplace_back();
    *mechanism.mutable_identity() = *identity;
    mechanism.set_token(*token);
  }
  return mechanisms;
}

namespace internal {

base::Result<ClientTLSConfig> ClientConfigFromAnswer(const pb::ClientTlsConfiguration& answer,
                                                     const std::string& server_name,
                                                     std::shared_ptr<stream::SSAStream> stream,
                                                     certverifier::VerificationMode mode, std::string policy) {
  ClientTLSConfig config;
  auto settings = ReadClientAnswer(answer);
  if (!settings) return base::Fail(settings.error());
  if (!settings->chain.empty()) {
    // The stream is copied here because the verifier below takes the last reference by move. The
    // key must also be made before the chain is moved out of `settings`, since it reads the leaf.
    auto key = RemoteKey(settings->chain.front(), stream, config.failure);
    if (!key) return base::Fail(key.error());
    config.private_key = std::move(*key);
    config.certificate_chain = std::move(settings->chain);
  }
  config.min_version = settings->min_version;
  config.max_version = settings->max_version;
  config.server_name = server_name;
  config.next_protos = {"h2"};
  // Set with or without a client certificate: the server's chain has to be judged in both cases.
  config.verify_peer = certverifier::VerifyServerCertificateChain(server_name, mode, std::move(stream), std::move(policy));
  return config;
}

base::Result<ServerConnectionConfig> ServerConfigFromAnswer(const pb::ServerTlsConfiguration& answer,
                                                            std::shared_ptr<stream::SSAStream> stream,
                                                            certverifier::VerificationMode mode) {
  ServerConnectionConfig config;
  auto settings = ReadServerAnswer(answer);
  if (!settings) return base::Fail(settings.error());
  // front() needs a non-empty chain; ReadServerAnswer has already turned an empty one into an
  // error. This is where the server differs from the client, which may go without a certificate.
  auto key = RemoteKey(settings->chain.front(), stream, config.failure);
  if (!key) return base::Fail(key.error());
  config.private_key = std::move(*key);
  config.certificate_chain = std::move(settings->chain);
  config.min_version = settings->min_version;
  config.max_version = settings->max_version;
  config.cipher_suites = std::move(settings->cipher_suites);
  config.verify_peer = certverifier::VerifyClientCertificateChain(mode, std::move(stream));
  config.client_auth = GetTLSClientAuthType(answer.request_client_certificate());
  config.next_protos = {"h2"};
  return config;
}

}  // namespace internal

base::Result<ClientTLSConfig> GetTLSConfigurationForClient(const std::string& server_name,
                                                           std::shared_ptr<stream::SSAStream> stream,
                                                           const TokenManager& token_manager,
                                                           certverifier::VerificationMode mode, std::string policy,
                                                           const std::optional<Identity>& local_identity) {
  pb::SessionReq req;
  for (pb::AuthenticationMechanism& m : GetAuthMechanisms(token_manager, {local_identity})) {
    *req.add_authentication_mechanisms() = std::move(m);
  }
  base::log::V(1).Infof("Sending request to SSAv2 for client TLS config.");
  // Sent apart from the mechanisms, so the agent learns the identity even when no token could be
  // had for it.
  if (local_identity) *req.mutable_local_identity() = *local_identity;
  req.mutable_get_tls_configuration_req()->set_connection_side(pb::CONNECTION_SIDE_CLIENT);
  if (base::Error err = stream->Send(req)) {
    base::log::Infof("Failed to send request to SSAv2 for client TLS config");
    return base::Fail(err);
  }
  auto resp = stream->Recv();
  if (!resp) {
    base::log::Infof("Failed to receive client TLS config response from SSAv2.");
    return base::Fail(resp.error());
  }
  // The status comes before the check for a configuration: a refusal may carry none, and the
  // agent's reason would otherwise be hidden behind "lacks client TLS configuration".
  if (base::Error err = CheckStatus(*resp)) return base::Fail(err);
  if (!resp->get_tls_configuration_resp().has_client_tls_configuration()) {
    return base::Fail(base::Error("SSAv2 response lacks client TLS configuration"));
  }
  return internal::ClientConfigFromAnswer(resp->get_tls_configuration_resp().client_tls_configuration(), server_name,
                                          std::move(stream), mode, std::move(policy));
}

base::Result<pb::ServerTlsConfiguration> GetServerConfigFromSSAv2(
    const TokenManager& token_manager, const std::vector<std::optional<Identity>>& local_identities,
    const std::string& server_name, stream::SSAStream& stream) {
  pb::SessionReq req;
  for (pb::AuthenticationMechanism& m : GetAuthMechanisms(token_manager, local_identities)) {
    *req.add_authentication_mechanisms() = std::move(m);
  }
  // Two checks, as the list may be empty or start with an absent identity. For {absent, B} no
  // local identity is sent, though B still has its mechanism.
  if (!local_identities.empty() && local_identities.front()) *req.mutable_local_identity() = *local_identities.front();
  auto* get = req.mutable_get_tls_configuration_req();
  get->set_connection_side(pb::CONNECTION_SIDE_SERVER);
  get->set_sni(server_name);
  if (base::Error err = stream.Send(req)) return base::Fail(err);
  auto resp = stream.Recv();
  if (!resp) return base::Fail(resp.error());
  if (base::Error err = CheckStatus(*resp)) return base::Fail(err);
  if (!resp->get_tls_configuration_resp().has_server_tls_configuration()) {
    return base::Fail(base::Error("SSAv2 response lacks server TLS configuration"));
  }
  return resp->get_tls_configuration_resp().server_tls_configuration();
}

ConfigForClient ClientConfig(TokenManager token_manager, std::vector<std::optional<Identity>> local_identities,
                             certverifier::VerificationMode mode, std::shared_ptr<stream::SSAStream> stream) {
  // The callback owns what it captures and may outlive the caller's arguments. It passes a copy of
  // the stream pointer on, keeping its own for the next hello; configurations from successive
  // hellos therefore share one stream, and their handshakes must not overlap.
  return [token_manager = std::move(token_manager), local_identities = std::move(local_identities), mode,
          stream = std::move(stream)](const ClientHelloInfo& hello) -> base::Result<ServerConnectionConfig> {
    auto answer = GetServerConfigFromSSAv2(token_manager, local_identities, hello.server_name, *stream);
    if (!answer) return base::Fail(answer.error());
    return internal::ServerConfigFromAnswer(*answer, stream, mode);
  };
}

ServerTLSConfig GetTLSConfigurationForServer(std::shared_ptr<stream::SSAStream> stream, TokenManager token_manager,
                                             std::vector<std::optional<Identity>> local_identities,
                                             certverifier::VerificationMode mode) {
  // Nothing is sent yet; the agent is first asked when the callback runs.
  return ServerTLSConfig{ClientConfig(std::move(token_manager), std::move(local_identities), mode, std::move(stream))};
}

}  // namespace cloud::transport::ssa::tlsconfigstore
