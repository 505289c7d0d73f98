// The requests that turn the appliance's answers into the next steps of validation: the
// credential-activation challenge and the nonce that binds the appliance's quotes to this run.
//
// Stateless; any thread.
#pragma once

#include <cstddef>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/keys.h"
#include "offline/external/attest/proto/messages.h"

namespace offline::external::attest::verifier {

inline constexpr std::size_t kNonceSize = 20;

// A challenge for the appliance's TPM and the secret it must give back.
struct Challenge {
  proto::pb::DecryptChallengeRequest request;
  base::Bytes secret;  // never part of the request
};

// Vets the appliance's attestation key and wraps a fresh 32-byte secret to its endorsement key
// (which must be a DER PKCS #1 RSA key). `data` may be null. Failures: "attestationData is nil",
// "attestationData.GetActivationParameters() is nil", "parsing endorsement key: %v",
// "generating credential activation challenge: %v".
base::Result<Challenge> GenerateChallenge(const proto::pb::AttestationDataResponse* data);

// A StateInformation request holding a fresh 20-byte nonce from the system's cryptographic
// random source. Failure: "failed to generate nonce, error: %v".
base::Result<proto::pb::StateInformationRequest> GenerateNonce();

// The endorsement key: a DER PKCS #1 RSAPublicKey and nothing else (no SubjectPublicKeyInfo,
// no trailing bytes).
base::Result<crypto::PublicKey> ParseEKPub(base::ByteView der);

}  // namespace offline::external::attest::verifier
