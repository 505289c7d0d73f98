// Credential protection for TPM2_ActivateCredential: wraps a secret to an endorsement key and
// an object's name so that only the TPM holding both can recover it.
//
// Pure computation; thread-safe.
#pragma once

#include <cstddef>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/keys.h"
#include "tpm/legacy/tpm2/name.h"

namespace attestation::credactivation {

// The two blobs TPM2_ActivateCredential takes, each with its 16-bit size in front.
struct Blobs {
  base::Bytes credential;        // TPM2B_ID_OBJECT
  base::Bytes encrypted_secret;  // TPM2B_ENCRYPTED_SECRET
};

// Wraps `secret` for the TPM whose endorsement key is `ek` (RSA or EC), bound to the object
// named `name`; `block_size` is the symmetric block size in bytes (16 for AES-128). Seeds and
// ephemeral keys come from the system's cryptographic random source.
base::Result<Blobs> Generate(const tpm::legacy::tpm2::HashValue& name, const crypto::PublicKey& ek,
                             std::size_t block_size, base::ByteView secret);

}  // namespace attestation::credactivation
