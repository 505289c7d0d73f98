/*
 * Widens a log's 8-bit bank id to the 16-bit TPM id to find its Hash, and takes the name, also
 * used in the error text, from the TPM library.
 */
#include "attestation/hash_alg.h"

#include "base/format.h"
#include "tpm/legacy/tpm2/algorithm.h"

namespace attestation {

base::Result<Hash> HashAlg::CryptoHash() const {
  auto hash = HashFromAlgorithm(id);
  if (!hash) {
    return base::Fail(base::Errorf(
        "HashAlg %v (corresponding to TPM2.Algorithm %v) has no corresponding crypto.Hash", String(),
        tpm::legacy::tpm2::Algorithm(id).String()));
  }
  return *hash;
}

std::string HashAlg::String() const { return tpm::legacy::tpm2::Algorithm(id).String(); }

}  // namespace attestation
