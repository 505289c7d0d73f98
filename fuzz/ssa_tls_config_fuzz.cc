// Feeds arbitrary agent answers to the checks of TLS configurations (certificate chains of PEM
// texts, versions, cipher suites), checks that whatever is accepted is consistent, and builds an
// OpenSSL client context of it with a delegated key for its leaf.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cloud/transport/ssa/tlsconfigstore/answer.h"
#include "cloud/transport/ssa/tlsconfigstore/tls_config.h"

namespace pb = ::ssa::proto::v2;
namespace tcs = cloud::transport::ssa::tlsconfigstore;

namespace {

void CheckVersions(const tcs::AnswerSettings& s) {
  if (s.min_version < tcs::kVersionTLS10 || s.max_version > tcs::kVersionTLS13 || s.min_version > s.max_version) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pb::SessionResp resp;
  if (!resp.ParseFromArray(data, static_cast<int>(size))) return 0;
  const auto& tls = resp.get_tls_configuration_resp();
  if (tls.has_client_tls_configuration()) {
    const auto& answer = tls.client_tls_configuration();
    if (auto settings = tcs::ReadClientAnswer(answer)) {
      CheckVersions(*settings);
      if (settings->chain.size() != static_cast<std::size_t>(answer.certificate_chain_size())) std::abort();
      tcs::ClientTLSConfig config;
      config.min_version = settings->min_version;
      config.max_version = settings->max_version;
      config.verify_peer = [](const std::vector<base::Bytes>&) { return base::Error("refused"); };
      if (!settings->chain.empty()) {
        auto key = crypto::DelegatedKey::New(settings->chain.front().PublicKeyInfoDer(),
                                             [](const crypto::SignRequest&) -> base::Result<base::Bytes> {
                                               return base::Fail(base::Error("no signer"));
                                             });
        // Keys of other types than RSA, EC and Ed25519 are refused; the chain is then unused.
        if (key) {
          config.private_key = std::make_shared<const crypto::DelegatedKey>(std::move(*key));
          config.certificate_chain = settings->chain;
        }
      }
      // OpenSSL may still refuse a certificate (a digest too weak for its security level): an
      // error, never a crash.
      auto context = tcs::NewClientContext(config);
      if (context && (*context)->get() == nullptr) std::abort();
    }
  }
  if (tls.has_server_tls_configuration()) {
    const auto& answer = tls.server_tls_configuration();
    if (auto settings = tcs::ReadServerAnswer(answer)) {
      CheckVersions(*settings);
      if (settings->chain.empty()) std::abort();
      if (settings->cipher_suites.size() > static_cast<std::size_t>(answer.ciphersuites_size())) std::abort();
      for (std::uint16_t id : settings->cipher_suites) {
        if (id == tcs::kUnsupportedCipherSuite) std::abort();
      }
    }
  }
  return 0;
}
