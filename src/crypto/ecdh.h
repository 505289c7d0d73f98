// Elliptic-curve Diffie-Hellman: the shared secret of a private key and a peer's public key on
// the same curve (the x-coordinate of the shared point, as long as the field).
//
// Pure function; const keys may be used from several threads at once.
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/keys.h"

namespace crypto {

// Fails for keys that are not EC keys or are on different curves.
base::Result<base::Bytes> EcdhSharedSecret(const PrivateKey& mine, const PublicKey& peer);

}  // namespace crypto
