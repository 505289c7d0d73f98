/*
 * Mixes eight-byte blocks, then a shorter tail, into a seeded state; empty input gets only the
 * final mixing.
 */
#include "base/murmur/murmur.h"

namespace base::murmur {

std::uint64_t Hash64WithSeed(ByteView data, std::uint64_t seed) {
  constexpr std::uint64_t kM = 0xc6a4a7935bd1e995ULL;
  constexpr int kR = 47;
  const std::size_t n = data.size();
  std::uint64_t h = seed ^ (static_cast<std::uint64_t>(n) * kM);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t k = 0;
    // Reading from the highest byte down gives the little-endian value on any host, without
    // aligned access.
    for (int b = 7; b >= 0; --b) k = (k << 8) | data[i + static_cast<std::size_t>(b)];
    k *= kM;
    k ^= k >> kR;
    k *= kM;
    h ^= k;
    h *= kM;
  }
  if (const std::size_t rest = n - i; rest > 0) {
    for (std::size_t b = rest; b-- > 0;) h ^= static_cast<std::uint64_t>(data[i + b]) << (8 * b);
    h *= kM;
  }
  h ^= h >> kR;
  h *= kM;
  h ^= h >> kR;
  return h;
}

}  // namespace base::murmur
