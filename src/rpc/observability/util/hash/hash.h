// Seeded byte and number hashes of the 12-byte-block (32-bit) and 24-byte-block (64-bit) mixing
// kind with golden-ratio start values. They guard the in-house wire format and record files
// against damage and spread keys; they are no cryptographic protection.
//
// Pure functions over wrapping unsigned arithmetic: no state, no allocation, safe from any
// thread. Results are the same on every platform (bytes are read little-endian).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace rpc::observability::util::hash {

// The three-word mixes, changing a, b and c in place; c is the result where one value is wanted.
constexpr void mix32(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

constexpr void mix64(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c) {
  a -= b; a -= c; a ^= c >> 43;
  b -= c; b -= a; b ^= a << 9;
  c -= a; c -= b; c ^= b >> 8;
  a -= b; a -= c; a ^= c >> 38;
  b -= c; b -= a; b ^= a << 23;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 35;
  b -= c; b -= a; b ^= a << 49;
  c -= a; c -= b; c ^= b >> 11;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 18;
  c -= a; c -= b; c ^= b >> 22;
}

// The start values of a and b.
inline constexpr std::uint32_t kGoldenRatio32 = 0x9E3779B9;
inline constexpr std::uint64_t kGoldenRatio64 = 0xE08C1D668B756F82;

// The 32-bit hash of `data`. Block words are read with each byte sign-extended; tail bytes
// that share a word with the length are taken unsigned. Every value, 0xFFFFFFFF too, can result.
std::uint32_t Hash32BytesWithSeed(base::ByteView data, std::uint32_t seed);

// Hash32BytesWithSeed of bytes that arrive in pieces: Add the pieces in order, and Sum gives the
// hash of them all, as one call over their concatenation would. Holds at most 11 bytes, so a
// reader can check a body of any length as it goes by.
class Hash32Stream {
 public:
  explicit Hash32Stream(std::uint32_t seed) : c_(seed) {}

  void Add(base::ByteView data);
  // The hash of every byte added so far; more may be added after.
  std::uint32_t Sum() const;

 private:
  // Mixes one whole 12-byte block into the state.
  void Block(const std::uint8_t* p);

  std::uint32_t a_ = kGoldenRatio32;
  std::uint32_t b_ = kGoldenRatio32;
  std::uint32_t c_;
  std::array<std::uint8_t, 12> tail_{};
  std::size_t tail_len_ = 0;  // bytes of tail_ that wait for a whole block
  std::size_t length_ = 0;    // bytes added in all
};

// The 64-bit hash of `data`, all bytes taken unsigned.
std::uint64_t Hash64BytesWithSeed(base::ByteView data, std::uint64_t seed);

constexpr std::uint32_t Hash32NumWithSeed(std::uint32_t x, std::uint32_t seed) {
  std::uint32_t b = kGoldenRatio32;
  mix32(x, b, seed);
  return seed;
}

constexpr std::uint64_t Hash64NumWithSeed(std::uint64_t x, std::uint64_t seed) {
  std::uint64_t b = kGoldenRatio64;
  mix64(x, b, seed);
  return seed;
}

// `h` with 0xFFFFFFFF replaced by 0xFFFFFFFE, for formats that reserve the all-ones value.
constexpr std::uint32_t HashTo32(std::uint32_t h) { return h == 0xFFFFFFFF ? 0xFFFFFFFE : h; }

// A 32-bit hash of a 32-bit number that is never 0xFFFFFFFF.
constexpr std::uint32_t HashUInt32To32(std::uint32_t x) {
  return HashTo32(Hash32NumWithSeed(x, 0x12B9B0A1));
}

constexpr std::uint64_t FingerprintUint64(std::uint64_t x) {
  return Hash64NumWithSeed(x, 0x2B992DDFA23249D6);
}

}  // namespace rpc::observability::util::hash
