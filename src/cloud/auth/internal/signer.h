// Signer: a private key that signs SHA-256 digests, wherever it lives (a key parsed here, or one
// held by a signing process); and ParseKey, which makes one of a private key in PEM or DER.
//
// A Signer may be used from any number of threads at once.
#pragma once

#include <memory>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/keys.h"

namespace cloud::auth::internal {

class Signer {
 public:
  virtual ~Signer() = default;
  // The public half of the key.
  virtual const crypto::PublicKey& Public() const = 0;
  // Signs a SHA-256 digest: RSASSA-PKCS1-v1_5 for an RSA key, ECDSA as an ASN.1 DER SEQUENCE of
  // r and s for an EC key. Fails for a digest of another size and for keys that sign no
  // digests (Ed25519).
  virtual base::Result<base::Bytes> Sign(base::ByteView digest) const = 0;
};

// The key of the first PEM block of `key`, or of `key` itself as DER when it holds no PEM block:
// PKCS #8, else PKCS #1 (RSA), else SEC 1 (EC). When all three fail: "failed to parse private
// key. Tried PKCS8, PKCS1, and EC formats. Errors: [PKCS8: ...], [PKCS1: ...], [EC: ...]". A key
// that cannot sign (X25519, X448, DH): "private key is not a signer".
base::Result<std::shared_ptr<const Signer>> ParseKey(base::ByteView key);

}  // namespace cloud::auth::internal
