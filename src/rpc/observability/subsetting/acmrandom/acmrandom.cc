#include "rpc/observability/subsetting/acmrandom/acmrandom.h"

#include <algorithm>

#include "base/log/log.h"

namespace rpc::observability::subsetting::acmrandom {
namespace {

constexpr std::uint32_t kModulus = 0x7FFFFFFF;  // 2^31 - 1
constexpr std::uint64_t kMultiplier = 16807;
constexpr std::uint64_t kLargestState = kModulus - 1;
constexpr std::int64_t kLargestUnbiasedN = 2147483645;

// |n| as an unsigned value: the remainder of a positive dividend keeps its sign, so only the
// divisor's magnitude matters.
std::uint64_t Magnitude(std::int64_t n) {
  return n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
}

}  // namespace

void Rand::Reset(std::uint32_t seed) {
  state_ = seed & kModulus;
  if (state_ == 0 || state_ == kModulus) state_ = 1;
}

std::uint32_t Rand::Next() {
  // state x 16807 mod (2^31 - 1) without a division: 2^31 is 1 modulo the modulus, so the high
  // part of the product folds onto the low part.
  const std::uint64_t p = state_ * kMultiplier;
  std::uint32_t s = static_cast<std::uint32_t>(p >> 31) + static_cast<std::uint32_t>(p & kModulus);
  if (s > kModulus) s -= kModulus;
  state_ = s;
  return state_;
}

std::uint64_t Rand::Next64() {
  const std::uint64_t a = Next();
  const std::uint64_t b = Next();
  return (a - 1) * kLargestState + b;
}

std::int64_t Rand::Uniform(std::int64_t n) {
  const std::uint32_t state = Next();
  if (n == 0) return 0;
  return static_cast<std::int64_t>(state % Magnitude(n));
}

std::int64_t Rand::UnbiasedUniform(std::int64_t n) {
  if (n > kLargestUnbiasedN) base::log::Fatal("acmrandom: UnbiasedUniform invalid n");
  if (n == 0) {
    Next();
    return 0;
  }
  // Both remainders have a dividend below 2^31, which a divisor of 2^32 - 1 leaves as it is,
  // as any larger one would: 32-bit divisions serve.
  const auto m = static_cast<std::uint32_t>(std::min<std::uint64_t>(Magnitude(n), UINT32_MAX));
  const std::uint32_t limit = static_cast<std::uint32_t>(kLargestUnbiasedN) % m;
  std::uint32_t state = Next();
  while (state <= limit) state = Next();
  return state % m;
}

std::uint64_t Rand::UnbiasedUniform64(std::uint64_t n) {
  if (n == 0) {
    Next();
    return 0;
  }
  if ((n & (n - 1)) == 0) return (n - 1) & (Next64() - 1);
  const std::uint64_t limit = (UINT64_MAX % n) + 1;
  std::uint64_t r;
  do {
    const std::uint64_t a = Next();
    const std::uint64_t b = Next();
    const std::uint64_t c = Next();
    r = ((a >> 1) & 0xFFFFFF) | (((b >> 1) & 0xFFFFFF) << 24) | (((c >> 1) & 0xFFFFFF) << 48);
  } while (r < limit);
  return r % n;
}

float Rand::RndFloat() { return static_cast<float>(Next()) * 0x1p-31f; }

std::uint8_t Rand::Rand8() { return static_cast<std::uint8_t>(Next() >> 1); }

std::uint16_t Rand::Rand16() { return static_cast<std::uint16_t>(Next() >> 1); }

std::uint32_t Rand::Rand32() { return Next() - 1; }

std::uint64_t Rand::Rand64() { return Next64() - 1; }

}  // namespace rpc::observability::subsetting::acmrandom
