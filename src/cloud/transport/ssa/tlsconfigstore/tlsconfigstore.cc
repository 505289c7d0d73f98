#include "cloud/transport/ssa/tlsconfigstore/tlsconfigstore.h"

#include "base/format.h"
#include "base/log/log.h"
#include "cloud/transport/ssa/remotesigner/remotesigner.h"
#include "crypto/pem.h"

namespace cloud::transport::ssa::tlsconfigstore {
namespace {

namespace pb = ::ssa::proto::v2;

// An identity in log lines: its one-line text form, "<nil>" when absent.
std::string IdentityText(const std::optional<Identity>& identity) {
  return identity ? identity->ShortDebugString() : "<nil>";
}

// The agent's name of a version, or its number when it has none.
std::string VersionName(pb::TLSVersion version) {
  const std::string& name = pb::TLSVersion_Name(version);
  return name.empty() ? std::to_string(static_cast<int>(version)) : name;
}

// The certificates of an agent chain: each entry's first PEM block, parsed as X.509, in order.
base::Result<std::vector<crypto::Certificate>> ParseChain(const google::protobuf::RepeatedPtrField<std::string>& pems) {
  std::vector<crypto::Certificate> chain;
  for (const std::string& pem : pems) {
    auto block = crypto::FirstPemBlock(pem);
    if (!block) return base::Fail(base::Error("certificate in CertificateChain obtained from SSAv2 is empty"));
    auto cert = crypto::Certificate::ParseDer(block->der);
    if (!cert) return base::Fail(cert.error());
    chain.push_back(std::move(*cert));
  }
  return chain;
}

struct Versions {
  int min = 0, max = 0;
};

base::Result<Versions> MapVersions(pb::TLSVersion min, pb::TLSVersion max) {
  std::optional<int> lo = TLSVersionOf(min);
  if (!lo) return base::Fail(base::Errorf("SSAv2 provided invalid MinTlsVersion: %v", VersionName(min)));
  std::optional<int> hi = TLSVersionOf(max);
  if (!hi) return base::Fail(base::Errorf("SSAv2 provided invalid MaxTlsVersion: %v", VersionName(max)));
  if (*hi < *lo) return base::Fail(base::Error("SSAv2 provided minVersion > maxVersion"));
  return Versions{*lo, *hi};
}

// The agent's signer of `leaf` as the certificate's key; its failures go to `failure`.
base::Result<std::shared_ptr<const crypto::DelegatedKey>> RemoteKey(const crypto::Certificate& leaf,
                                                                    std::shared_ptr<stream::SSAStream> stream,
                                                                    const std::shared_ptr<HandshakeFailure>& failure) {
  auto signer = remotesigner::RemoteSigner::New(leaf, std::move(stream));
  auto key = signer->PrivateKey([failure](const base::Error& err) { failure->Record(err); });
  if (!key) return base::Fail(key.error());
  return std::make_shared<const crypto::DelegatedKey>(std::move(*key));
}

base::Error CheckStatus(const pb::SessionResp& resp) {
  if (resp.status().code() == 0) return base::Error();
  return base::Errorf("failed to get TLS configuration from SSA: %d, %v", resp.status().code(), resp.status().details());
}

}  // namespace

std::optional<int> TLSVersionOf(pb::TLSVersion version) {
  switch (version) {
    case pb::TLS_VERSION_1_0: return kVersionTLS10;
    case pb::TLS_VERSION_1_1: return kVersionTLS11;
    case pb::TLS_VERSION_1_2: return kVersionTLS12;
    case pb::TLS_VERSION_1_3: return kVersionTLS13;
    default: return std::nullopt;
  }
}

std::uint16_t GetTLSCipherSuite(pb::Ciphersuite suite) {
  switch (suite) {
    case pb::CIPHERSUITE_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256: return 0xc02b;
    case pb::CIPHERSUITE_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384: return 0xc02c;
    case pb::CIPHERSUITE_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256: return 0xcca9;
    case pb::CIPHERSUITE_ECDHE_RSA_WITH_AES_128_GCM_SHA256: return 0xc02f;
    case pb::CIPHERSUITE_ECDHE_RSA_WITH_AES_256_GCM_SHA384: return 0xc030;
    case pb::CIPHERSUITE_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256: return 0xcca8;
    default: return kUnsupportedCipherSuite;
  }
}

ClientAuth GetTLSClientAuthType(pb::ServerTlsConfiguration::RequestClientCertificate policy) {
  switch (policy) {
    case pb::ServerTlsConfiguration::DONT_REQUEST_CLIENT_CERTIFICATE: return ClientAuth::kNone;
    case pb::ServerTlsConfiguration::REQUEST_CLIENT_CERTIFICATE_BUT_DONT_VERIFY: return ClientAuth::kRequest;
    default: return ClientAuth::kRequireAny;
  }
}

std::vector<pb::AuthenticationMechanism> GetAuthMechanisms(const TokenManager& token_manager,
                                                           const std::vector<std::optional<Identity>>& identities) {
  std::vector<pb::AuthenticationMechanism> mechanisms;
  if (token_manager == nullptr) return mechanisms;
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
  auto chain = ParseChain(answer.certificate_chain());
  if (!chain) return base::Fail(chain.error());
  if (!chain->empty()) {
    auto key = RemoteKey(chain->front(), stream, config.failure);
    if (!key) return base::Fail(key.error());
    config.private_key = std::move(*key);
    config.certificate_chain = std::move(*chain);
  }
  auto versions = MapVersions(answer.min_tls_version(), answer.max_tls_version());
  if (!versions) return base::Fail(versions.error());
  config.min_version = versions->min;
  config.max_version = versions->max;
  config.server_name = server_name;
  config.next_protos = {"h2"};
  config.verify_peer = certverifier::VerifyServerCertificateChain(server_name, mode, std::move(stream), std::move(policy));
  return config;
}

base::Result<ServerConnectionConfig> ServerConfigFromAnswer(const pb::ServerTlsConfiguration& answer,
                                                            std::shared_ptr<stream::SSAStream> stream,
                                                            certverifier::VerificationMode mode) {
  ServerConnectionConfig config;
  auto chain = ParseChain(answer.certificate_chain());
  if (!chain) return base::Fail(chain.error());
  // The signer needs the leaf to know its key.
  if (chain->empty()) return base::Fail(base::Error("SSAv2 server TLS configuration has an empty certificate chain"));
  auto key = RemoteKey(chain->front(), stream, config.failure);
  if (!key) return base::Fail(key.error());
  config.private_key = std::move(*key);
  config.certificate_chain = std::move(*chain);
  auto versions = MapVersions(answer.min_tls_version(), answer.max_tls_version());
  if (!versions) return base::Fail(versions.error());
  config.min_version = versions->min;
  config.max_version = versions->max;
  config.verify_peer = certverifier::VerifyClientCertificateChain(mode, std::move(stream));
  config.client_auth = GetTLSClientAuthType(answer.request_client_certificate());
  for (int suite : answer.ciphersuites()) {
    const std::uint16_t id = GetTLSCipherSuite(static_cast<pb::Ciphersuite>(suite));
    if (id != kUnsupportedCipherSuite) config.cipher_suites.push_back(id);
  }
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
  return ServerTLSConfig{ClientConfig(std::move(token_manager), std::move(local_identities), mode, std::move(stream))};
}

}  // namespace cloud::transport::ssa::tlsconfigstore
