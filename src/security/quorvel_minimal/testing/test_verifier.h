// For tests: a login-ticket verifier over P-256 certificates. It accepts a ticket whose method is
// "ecdsa", whose key id names one of its certificates and whose signature is a DER ECDSA
// signature by that certificate's key over the SHA-256 digest of the signed bytes (what
// `openssl dgst -sha256 -sign` makes). Thread-safe once built.
#pragma once

#include <map>
#include <string>

#include "base/result.h"
#include "crypto/keys.h"
#include "security/quorvel_minimal/verifier.h"

namespace security::quorvel_minimal::testing {

class TestVerifier : public Verifier {
 public:
  // Key ids mapped to PEM certificates; fails for a certificate that does not parse.
  static base::Result<std::shared_ptr<const TestVerifier>> FromCertificates(
      const std::map<std::string, std::string>& pem_by_key_id);

  base::Error Verify(const TicketSignature& signature, base::ByteView signed_bytes) const override;

 private:
  std::map<std::string, crypto::PublicKey> keys_;
};

}  // namespace security::quorvel_minimal::testing
