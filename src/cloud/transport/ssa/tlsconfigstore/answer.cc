/*
 * Converts the agent's TLS configuration answers into settings the TLS code can use: a parsed
 * certificate chain, numeric protocol versions and, for servers, cipher suite ids. Both readers
 * handle the chain first and the versions next, and stop at the first error, so a caller never
 * receives partly filled settings. Enum values without a mapping are an error for versions but are
 * merely left out for suites.
 */
#include "cloud/transport/ssa/tlsconfigstore/answer.h"

#include <string>

#include "base/format.h"
#include "crypto/pem.h"

namespace cloud::transport::ssa::tlsconfigstore {
namespace {

namespace pb = ::ssa::proto::v2;

// The agent's name of a version, or its number when it has none.
std::string VersionName(pb::TLSVersion version) {
  // Protobuf returns an empty name for a number the enum does not define; an undefined 99 would
  // appear in the error as "99".
  const std::string& name = pb::TLSVersion_Name(version);
  return name.empty() ? std::to_string(static_cast<int>(version)) : name;
}

// The certificates of an agent chain: each entry's first PEM block, parsed as X.509, in order.
base::Result<std::vector<crypto::Certificate>> ParseChain(const google::protobuf::RepeatedPtrField<std::string>& pems) {
  // One bad entry fails the whole chain, while an empty list gives an empty chain and no error.
  // Whether that is acceptable is up to the caller.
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

// Returns an empty error on success. The output is written only after all checks pass. Equal
// bounds are accepted and pin a single version; a minimum of 1.3 with a maximum of 1.2 is refused.
base::Error ReadVersions(pb::TLSVersion min, pb::TLSVersion max, AnswerSettings& out) {
  std::optional<int> lo = TLSVersionOf(min);
  if (!lo) return base::Errorf("SSAv2 provided invalid MinTlsVersion: %v", VersionName(min));
  std::optional<int> hi = TLSVersionOf(max);
  if (!hi) return base::Errorf("SSAv2 provided invalid MaxTlsVersion: %v", VersionName(max));
  if (*hi < *lo) return base::Error("SSAv2 provided minVersion > maxVersion");
  out.min_version = *lo;
  out.max_version = *hi;
  return base::Error();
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

// Maps to the suite's registered two-byte TLS id. The key type matters as well as the cipher:
// AES-128-GCM is 0xc02b with ECDSA but 0xc02f with RSA.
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

// Unlike the server reader, this one accepts an empty chain, and it does not fill cipher_suites.
base::Result<AnswerSettings> ReadClientAnswer(const pb::ClientTlsConfiguration& answer) {
  AnswerSettings out;
  auto chain = ParseChain(answer.certificate_chain());
  if (!chain) return base::Fail(chain.error());
  out.chain = std::move(*chain);
  // An Error converts to true when it holds a failure, so this branch is the failing case.
  if (base::Error err = ReadVersions(answer.min_tls_version(), answer.max_tls_version(), out)) return base::Fail(err);
  return out;
}

base::Result<AnswerSettings> ReadServerAnswer(const pb::ServerTlsConfiguration& answer) {
  AnswerSettings out;
  auto chain = ParseChain(answer.certificate_chain());
  if (!chain) return base::Fail(chain.error());
  // The agent's signer needs the leaf to know its key.
  if (chain->empty()) return base::Fail(base::Error("SSAv2 server TLS configuration has an empty certificate chain"));
  out.chain = std::move(*chain);
  if (base::Error err = ReadVersions(answer.min_tls_version(), answer.max_tls_version(), out)) return base::Fail(err);
  // Protobuf yields repeated enum values as plain ints, hence the cast. Unmapped suites are
  // skipped and the rest keep the agent's order: ECDSA AES-128, an unknown value, RSA AES-128
  // gives {0xc02b, 0xc02f}. The list may end up empty without an error.
  for (int suite : answer.ciphersuites()) {
    const std::uint16_t id = GetTLSCipherSuite(static_cast<pb::Ciphersuite>(suite));
    if (id != kUnsupportedCipherSuite) out.cipher_suites.push_back(id);
  }
  return out;
}

}  // namespace cloud::transport::ssa::tlsconfigstore
