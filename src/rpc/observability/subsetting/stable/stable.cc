/*
 * Steps a 64-bit state and scrambles it into 32-bit values, then builds bounded draws and a
 * shuffle on top of them. Shuffle calls UniformUint32, which calls Generate32, which draws from
 * whichever Rand it is given. Both the values and the number of draws are part of the result: one
 * draw more or less shifts all that follow on the same generator.
 */
#include "rpc/observability/subsetting/stable/stable.h"

#include <bit>

#include "base/log/log.h"

namespace rpc::observability::subsetting::stable {
namespace {

constexpr std::uint64_t kMultiplier = 0x5851F42D4C957F2D;
constexpr std::uint64_t kIncrement = 0x14057B7EF767814F;
// kIncrement x kMultiplier + kIncrement: one seeding step folded into a constant.
constexpr std::uint64_t kSeedingAddend = 0x1A08EE1184BA6D32;
static_assert(kIncrement * kMultiplier + kIncrement == kSeedingAddend);

// Uniform in 0 .. n, by Lemire's multiply-and-reject method.
std::uint32_t Generate32(Rand& rand, std::uint32_t n) {
  std::uint32_t x = rand.Uint32();
  const std::uint32_t c = n + 1;  // wraps to 0 for the full range
  // Holds when c is a power of two or 0, where masking is already uniform: n = 7 keeps the low
  // three bits. n = 0 gives 0 but still uses up a draw.
  if ((n & c) == 0) return x & n;
  std::uint64_t m = std::uint64_t{x} * c;
  // t is below c, so a low half of at least c cannot be refused and the division is skipped.
  if (static_cast<std::uint32_t>(m) >= c) return static_cast<std::uint32_t>(m >> 32);
  const std::uint32_t t = (0u - c) % c;  // 2^32 mod c
  while (static_cast<std::uint32_t>(m) < t) {
    x = rand.Uint32();
    m = std::uint64_t{x} * c;
  }
  return static_cast<std::uint32_t>(m >> 32);
}

}  // namespace

void PCGRand32::Reset(std::uint64_t seed) { state_ = seed * kMultiplier + kSeedingAddend; }

std::uint32_t PCGRand32::Uint32() {
  state_ = state_ * kMultiplier + kIncrement;
  const auto x = static_cast<std::uint32_t>((state_ ^ (state_ >> 18)) >> 27);
  // The top five state bits give a rotation of 0 to 31.
  return std::rotr(x, static_cast<int>(state_ >> 59));
}

std::uint32_t UniformUint32(Rand& rand, std::uint32_t lo, std::uint32_t hi) {
  if (hi < lo) base::log::Fatalf("invalid range: [%v, %v]", lo, hi);
  return lo + Generate32(rand, hi - lo);
}

void Shuffle(Rand& rand, std::int64_t n, const std::function<void(std::int64_t, std::int64_t)>& swap) {
  if (n < 0) base::log::Fatalf("invalid value of n: %v", n);
  if (n > std::int64_t{UINT32_MAX}) base::log::Fatalf("value of n is too large: %v", n);
  for (std::int64_t i = 0; i + 1 < n; ++i) {
    const std::int64_t j = UniformUint32(rand, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(n - 1));
    if (j != i) swap(i, j);
  }
}

}  // namespace rpc::observability::subsetting::stable
