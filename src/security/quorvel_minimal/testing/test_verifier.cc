/*
 * Builds a table from key id to public key out of PEM certificates, then checks ticket signatures
 * against it. The table is filled before the object is handed out as a pointer to const, and
 * Verify just reads it, so concurrent calls need no lock.
 */
#include "security/quorvel_minimal/testing/test_verifier.h"

#include "base/format.h"
#include "crypto/digest.h"
#include "crypto/pem.h"
#include "crypto/signature.h"
#include "crypto/x509.h"

namespace security::quorvel_minimal::testing {

base::Result<std::shared_ptr<const TestVerifier>> TestVerifier::FromCertificates(
    const std::map<std::string, std::string>& pem_by_key_id) {
  auto verifier = std::make_shared<TestVerifier>();
  // One bad certificate fails the whole build, so a partly filled verifier is not returned.
  for (const auto& [key_id, pem] : pem_by_key_id) {
    auto block = crypto::FirstPemBlock(pem);
    if (!block) return base::Fail(block.error());
    auto cert = crypto::Certificate::ParseDer(block->der);
    if (!cert) return base::Fail(cert.error());
    auto key = cert->PublicKeyOf();
    if (!key) return base::Fail(key.error());
    verifier->keys_.emplace(key_id, std::move(*key));
  }
  return verifier;
}

base::Error TestVerifier::Verify(const TicketSignature& signature, base::ByteView signed_bytes) const {
  // Refusals go from method to key id to signature encoding, so an unknown key id is reported even
  // when the signature is malformed as well.
  if (signature.Method != "ecdsa") return base::Errorf("unsupported signature method %q", signature.Method);
  const auto key = keys_.find(signature.KeyId);
  if (key == keys_.end()) return base::Errorf("unknown key id %q", signature.KeyId);
  auto sig = crypto::ParseEcdsaDer(signature.Hash);
  if (!sig) return sig.error();
  return crypto::VerifyEcdsa(key->second, crypto::Digest(crypto::Hash::kSha256, signed_bytes), *sig);
}

}  // namespace security::quorvel_minimal::testing
