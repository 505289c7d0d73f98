#include "offline/external/attest/verifier/verifier.h"

#include <string>

#include "base/format.h"
#include "crypto/random.h"

namespace offline::external::attest::verifier {

base::Result<proto::pb::StateInformationRequest> GenerateNonce() {
  auto nonce = crypto::RandomBytes(kNonceSize);
  if (!nonce) return base::Fail(base::Errorf("failed to generate nonce, error: %v", nonce.error()));
  proto::pb::StateInformationRequest req;
  req.set_nonce(std::string(nonce->begin(), nonce->end()));
  return req;
}

base::Result<crypto::PublicKey> ParseEKPub(base::ByteView der) { return crypto::PublicKey::ParsePkcs1(der); }

}  // namespace offline::external::attest::verifier
