// Feeds arbitrary agent answers to the making of TLS configurations (certificate chains of PEM
// texts, versions, cipher suites, client-certificate policies) and checks that whatever is
// accepted is consistent and builds an OpenSSL context.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cloud/transport/ssa/tlsconfigstore/tlsconfigstore.h"

namespace pb = ::ssa::proto::v2;
namespace tcs = cloud::transport::ssa::tlsconfigstore;

namespace {

bool KnownVersion(int v) { return v >= tcs::kVersionTLS10 && v <= tcs::kVersionTLS13; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pb::SessionResp resp;
  if (!resp.ParseFromArray(data, static_cast<int>(size))) return 0;
  const auto mode = pb::ValidatePeerCertificateChainReq::CONNECT_TO_HALVANE;
  const auto& tls = resp.get_tls_configuration_resp();
  if (tls.has_client_tls_configuration()) {
    const auto& answer = tls.client_tls_configuration();
    auto config = tcs::internal::ClientConfigFromAnswer(answer, "fuzz.example", nullptr, mode, "");
    if (config) {
      if (!KnownVersion(config->min_version) || !KnownVersion(config->max_version) ||
          config->min_version > config->max_version) {
        std::abort();
      }
      if (config->certificate_chain.size() != static_cast<std::size_t>(answer.certificate_chain_size())) std::abort();
      if ((config->private_key != nullptr) != !config->certificate_chain.empty()) std::abort();
      if (!tcs::NewClientContext(*config)) std::abort();
    }
  }
  if (tls.has_server_tls_configuration()) {
    const auto& answer = tls.server_tls_configuration();
    auto config = tcs::internal::ServerConfigFromAnswer(answer, nullptr, mode);
    if (config) {
      if (config->certificate_chain.empty() || config->private_key == nullptr) std::abort();
      if (config->min_version > config->max_version || !KnownVersion(config->min_version)) std::abort();
      if (config->cipher_suites.size() > static_cast<std::size_t>(answer.ciphersuites_size())) std::abort();
      for (std::uint16_t id : config->cipher_suites) {
        if (id == tcs::kUnsupportedCipherSuite) std::abort();
      }
    }
  }
  return 0;
}
