// RSASSA-PSS (RFC 8017) with SHA-256: strict verification over a digest, and signing for tests
// and fixtures.
//
// Verification accepts only SHA-256 as the message and MGF1 hash, a salt of exactly 32 bytes
// and a signature exactly as long as the modulus. Pure functions; any thread.
#pragma once

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "crypto/keys.h"

namespace crypto {

inline constexpr std::size_t kPssSaltLength = 32;

// Checks `signature` over the SHA-256 `digest` (32 bytes) with the RSA key `key`.
// Failures read "crypto: rsa-pss: <reason>".
base::Error VerifyPssSha256(const PublicKey& key, base::ByteView digest, base::ByteView signature);

// Signs the SHA-256 `digest` with the RSA key `key` in the scheme VerifyPssSha256 accepts.
base::Result<base::Bytes> SignPssSha256(const PrivateKey& key, base::ByteView digest);

}  // namespace crypto
