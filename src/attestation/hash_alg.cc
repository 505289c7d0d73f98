#include "attestation/hash_alg.h"

#include "attestation/algorithm_name.h"
#include "base/format.h"

namespace attestation {

base::Result<Hash> HashAlg::CryptoHash() const {
  auto hash = HashFromAlgorithm(id);
  if (!hash) {
    return base::Fail(base::Errorf(
        "HashAlg %v (corresponding to TPM2.Algorithm %v) has no corresponding crypto.Hash", String(),
        AlgorithmName(id)));
  }
  return *hash;
}

std::string HashAlg::String() const { return AlgorithmName(id); }

}  // namespace attestation
