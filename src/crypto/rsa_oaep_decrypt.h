// RSAES-OAEP decryption (RFC 8017) with no label, as key-management services unwrap keys.
//
// Pure function; a const key may be used from several threads at once.
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/digest.h"
#include "crypto/keys.h"

namespace crypto {

// Decrypts `ciphertext` with the RSA `key`, `hash` serving as both the OAEP and the MGF1 hash.
// Any padding or size fault gives one error text, so callers learn nothing of where it failed.
base::Result<base::Bytes> RsaOaepDecrypt(const PrivateKey& key, Hash hash, base::ByteView ciphertext);

}  // namespace crypto
