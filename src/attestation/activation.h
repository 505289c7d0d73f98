// The verifier's half of TPM credential activation: checks that an attestation key (AK) is a
// restricted, non-exportable signing key of sufficient strength that a TPM created, then wraps a
// fresh secret to the TPM's endorsement key (EK) and the AK's name.
//
// Pure computation over the caller's values; thread-safe as long as `Random` may be shared.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "crypto/keys.h"

namespace attestation {

// The AK and its creation evidence, as the appliance sent them.
struct AKParameters {
  base::Bytes AkPublic;            // TPMT_PUBLIC
  bool TcsdFormat = false;         // carried along; never read
  base::Bytes CreationData;        // TPMS_CREATION_DATA
  base::Bytes CreationCertify;     // TPMS_ATTEST of type creation
  base::Bytes CreationCertifySig;  // TPMT_SIGNATURE over CreationCertify
};

// The challenge for the TPM.
struct EncryptedCredential {
  base::Bytes Credential;  // TPM2B_ID_OBJECT
  base::Bytes Secret;      // TPM2B_ENCRYPTED_SECRET
};

// A source of `n` random bytes.
using RandomSource = std::function<base::Result<base::Bytes>(std::size_t n)>;

struct ActivationParameters {
  std::optional<crypto::PublicKey> EndorsementKey;
  AKParameters AttestationKey;
  RandomSource Random;  // empty: the system's cryptographic random source

  // The AK checks, in order; the first rule that fails gives the error.
  base::Error CheckAKParameters() const;
  // Checks the AK, draws a 32-byte secret and wraps it: (secret, credential).
  base::Result<std::pair<base::Bytes, EncryptedCredential>> Generate() const;
};

// The TPM curve identifiers an ECC attestation key may use (3, 4, 5, 15 and 16).
const std::set<std::uint16_t>& AcceptedAKCurves();

}  // namespace attestation
