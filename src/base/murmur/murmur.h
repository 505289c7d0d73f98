// base::murmur: MurmurHash64A, the seeded 64-bit hash that the fingerprint uses for short
// inputs. Thread-safe: a pure function.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace base::murmur {

// MurmurHash64A of `data` (eight-byte blocks and the tail read little-endian), starting from
// the state seed XOR (length × 0xc6a4a7935bd1e995).
std::uint64_t Hash64WithSeed(ByteView data, std::uint64_t seed);

}  // namespace base::murmur
