// HKDF (RFC 5869) over OpenSSL's KDF interface.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/digest.h"

namespace crypto {

// HKDF-Expand: `length` bytes of output keying material from the pseudorandom key `prk` and
// `info`. Fails when `length` is 0 or above 255 times the hash's digest size.
base::Result<base::Bytes> HkdfExpand(Hash hash, base::ByteView prk, base::ByteView info,
                                     std::size_t length);

}  // namespace crypto
