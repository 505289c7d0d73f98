// RSAES-OAEP encryption (RFC 8017) with a label, as TPM credential protection wraps its seed.
//
// Pure function; a const key may be used from several threads at once.
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/digest.h"
#include "crypto/keys.h"

namespace crypto {

// Encrypts `plaintext` to the RSA `key` with `hash` as both the OAEP and the MGF1 hash and
// `label` as the OAEP label (bytes, taken as given). The result is as long as the modulus.
base::Result<base::Bytes> RsaOaepEncrypt(const PublicKey& key, Hash hash, base::ByteView label,
                                         base::ByteView plaintext);

}  // namespace crypto
