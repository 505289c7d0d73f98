// HMAC (RFC 2104) with any of the package's hashes, and a constant-time comparison for checking
// MACs.
//
// Pure functions, safe from any thread.
#pragma once

#include "base/bytes.h"
#include "crypto/digest.h"

namespace crypto {

// HMAC-<hash> of `data` under `key`; the result is DigestSize(hash) bytes long.
base::Bytes Hmac(Hash hash, base::ByteView key, base::ByteView data);

// True when `a` and `b` are equal; the time taken depends only on their lengths.
bool ConstantTimeEqual(base::ByteView a, base::ByteView b);

}  // namespace crypto
