// Cryptographically secure random bytes from OpenSSL's default generator.
//
// Safe from any thread.
#pragma once

#include <cstddef>

#include "base/bytes.h"
#include "base/result.h"

namespace crypto {

// `n` random bytes; fails only when the generator cannot be seeded or n is absurdly large.
base::Result<base::Bytes> RandomBytes(std::size_t n);

}  // namespace crypto
