/*
 * Hashes a byte string to 64 bits by one of three routes chosen by length: a seeded murmur hash up
 * to 32 bytes, Mid from 33 to 64, and Long above that. Hash then mixes the result with the first
 * and last words of the input. The helpers check no bounds, so each relies on the length range for
 * which Hash picks it.
 */
#include "base/fingerprint2011/fingerprint2011.h"

#include <bit>
#include <tuple>
#include <utility>

#include "base/murmur/murmur.h"

namespace base::fingerprint2011 {
namespace {

using U64 = std::uint64_t;

constexpr U64 kM = 0xc6a4a7935bd1e995ULL;
constexpr U64 kK0 = 0xa5b85c5e198ed849ULL;
constexpr U64 kK1 = 0x8d58ac26afe12e47ULL;
constexpr U64 kK2 = 0xc47b6e9e3a970ed3ULL;
constexpr U64 kShortSeed = 0xec9b9ee68cf8f8ddULL;

// The eight bytes at `offset`, little-endian.
U64 Word(ByteView data, std::size_t offset) {
  // Needs offset + 8 <= size. Shifting in from the highest byte gives the same value on any host:
  // 01 02 and six zeros read as 0x0201.
  U64 v = 0;
  for (int b = 7; b >= 0; --b) v = (v << 8) | data[offset + static_cast<std::size_t>(b)];
  return v;
}

U64 ShiftMix(U64 x) { return x ^ (x >> 47); }

U64 Mix16(U64 u, U64 v) {
  U64 a = ShiftMix((u ^ v) * kM);
  U64 b = ShiftMix((v ^ a) * kM);
  return b * kM;
}

std::pair<U64, U64> Weak32(ByteView data, std::size_t o, U64 a, U64 b) {
  const U64 q0 = Word(data, o), q1 = Word(data, o + 8), q2 = Word(data, o + 16),
            q3 = Word(data, o + 24);
  a += q0;
  const U64 s = a + q1 + q2;
  return {s + q3, std::rotl(b + a + q3, 13) + std::rotl(s, 41) + a};
}

U64 Mid(ByteView data) {
  const std::size_t n = data.size();
  U64 z = Word(data, 24);
  U64 a = Word(data, 0) + (static_cast<U64>(n) + Word(data, n - 16)) * kK0;
  U64 b = std::rotl(a + z, 12);
  U64 c = std::rotl(a, 27);
  a += Word(data, 8);
  c += std::rotl(a, 57);
  a += Word(data, 16);
  const U64 vf = a + z;
  const U64 vs = b + std::rotl(a, 33) + c;
  // Now the last 32 bytes, which overlap the first 32 below length 64: at length 33 they start at
  // offset 1.
  a = Word(data, 16) + Word(data, n - 32);
  z = Word(data, n - 8);
  b = std::rotl(a + z, 12);
  c = std::rotl(a, 27);
  a += Word(data, n - 24);
  c += std::rotl(a, 57);
  a += Word(data, n - 16);
  const U64 wf = a + z;
  const U64 ws = b + std::rotl(a, 33) + c;
  const U64 r = ShiftMix((vf + ws) * kK2 + (wf + vs) * kK0);
  return ShiftMix(r * kK0 + vs) * kK2;
}

U64 Long(ByteView data) {
  const std::size_t n = data.size();
  const U64 len = n;
  const U64 a0 = Word(data, 0);
  const U64 b0 = Word(data, n - 16) ^ kK1;
  const U64 c0 = Word(data, n - 56) ^ kK0;
  auto [va, vb] = Weak32(data, n - 64, len, b0);
  auto [wa, wb] = Weak32(data, n - 32, len * kK1, kK0);
  U64 z = ShiftMix(vb) * kK1 + c0;
  U64 x = std::rotl(a0 + z, 25) * kK1;
  U64 y = std::rotl(b0, 31) * kK1;
  std::size_t p = 0;
  // Counting from n - 1 gives one round for 128 bytes and two for 129. What the rounds leave
  // unread lies in the last 64 bytes, already mixed in above.
  for (std::size_t left = n - 1; left >= 64; left -= 64, p += 64) {
    const U64 x2 = (std::rotl(x + y + va + Word(data, p + 16), 27) * kK1) ^ wb;
    const U64 y2 = (std::rotl(y + vb + Word(data, p + 48), 22) * kK1) ^ va;
    const U64 z2 = std::rotl(z ^ wa, 31);
    // Takes the old wa, so it must run before the next line replaces it.
    std::tie(va, vb) = Weak32(data, p, vb * kK1, x2 + wa);
    std::tie(wa, wb) = Weak32(data, p + 32, z2 + wb, y2);
    x = z2;
    z = x2;
    y = y2;
  }
  const U64 h1 = Mix16(wa, va);
  const U64 h2 = Mix16(wb, vb);
  return Mix16(h2 + x, h1 + ShiftMix(y) * kK1 + z);
}

}  // namespace

std::uint64_t Hash(ByteView data) {
  const std::size_t n = data.size();
  U64 h;
  if (n <= 32) {
    h = murmur::Hash64WithSeed(data, kShortSeed);
  } else if (n <= 64) {
    h = Mid(data);
  } else {
    h = Long(data);
  }
  const U64 first = n >= 8 ? Word(data, 0) : kK0;
  const U64 last = n >= 9 ? Word(data, n - 8) : kK0;
  U64 r = Mix16(first, h + last);
  // The subtraction wraps: 0 becomes 2^64 - 2 and 1 becomes 2^64 - 1.
  if (r < 2) r -= 2;
  return r;
}

}  // namespace base::fingerprint2011
