// Signature verification over precomputed digests: RSASSA-PKCS1-v1_5 and ECDSA (the two
// schemes TPM attestation keys sign with), and the matching signing operations for tests and
// tools that make such signatures with a software key.
//
// Pure functions; a const key may be used from several threads at once.
#pragma once

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "crypto/digest.h"
#include "crypto/keys.h"

namespace crypto {

// An ECDSA signature as its two big-endian unsigned integers (leading zeros allowed).
struct EcdsaSignature {
  base::Bytes r;
  base::Bytes s;
};

// Checks the RSASSA-PKCS1-v1_5 `signature` over `digest`, a digest made with `hash`.
// Fails for a non-RSA key, a digest of the wrong size and a signature that does not verify.
base::Error VerifyPkcs1v15(const PublicKey& key, Hash hash, base::ByteView digest,
                           base::ByteView signature);

// Checks the ECDSA signature (r, s) over `digest`. Fails for a non-EC key and a signature that
// does not verify.
base::Error VerifyEcdsa(const PublicKey& key, base::ByteView digest, const EcdsaSignature& sig);

// Signs `digest` (made with `hash`) with RSASSA-PKCS1-v1_5, or with RSASSA-PSS with a salt as
// long as the digest.
base::Result<base::Bytes> SignPkcs1v15(const PrivateKey& key, Hash hash, base::ByteView digest);
base::Result<base::Bytes> SignPss(const PrivateKey& key, Hash hash, base::ByteView digest);

// The two integers of an ECDSA signature in its ASN.1 DER form (a SEQUENCE of r and s), each
// without leading zeros. Fails for anything that is not exactly one such DER sequence of two
// non-negative integers.
base::Result<EcdsaSignature> ParseEcdsaDer(base::ByteView der);

// Signs `digest` with ECDSA.
base::Result<EcdsaSignature> SignEcdsa(const PrivateKey& key, base::ByteView digest);

// Signs `digest` (made with `hash`) the way the key's algorithm signs a digest: RSASSA-PKCS1-v1_5
// for RSA, ECDSA for EC with the signature as an ASN.1 DER SEQUENCE of r and s. Fails for a digest
// of the wrong size, for Ed25519 (which signs whole messages, never a digest) and for keys that
// cannot sign.
base::Result<base::Bytes> SignDigest(const PrivateKey& key, Hash hash, base::ByteView digest);

}  // namespace crypto
