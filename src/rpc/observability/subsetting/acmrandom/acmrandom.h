// acmrandom::Rand: the Park-Miller "minimal standard" pseudo-random generator, a 31-bit state
// stepped as state x 16807 mod (2^31 - 1). The same seed always gives the same sequence on every
// build and machine, which is what lets every client of a job shuffle backends alike. Not for
// secrets. A Rand has no lock: each owner keeps its own.
#pragma once

#include <cstdint>

namespace rpc::observability::subsetting::acmrandom {

class Rand {
 public:
  // A generator set as by Reset(seed).
  explicit Rand(std::uint32_t seed) { Reset(seed); }

  // state = seed AND 0x7FFFFFFF; a result of 0 or 0x7FFFFFFF becomes 1.
  void Reset(std::uint32_t seed);
  // The current state (1 .. 2^31 - 2), without advancing.
  std::uint32_t Seed() const { return state_; }
  // A new generator set by Reset from this one's state; this one does not advance.
  Rand Clone() const { return Rand(state_); }

  // Advances once; the new state.
  std::uint32_t Next();
  // Two advances a, b: (a - 1) x 2147483646 + b, in 1 .. 2147483646^2.
  std::uint64_t Next64();
  // Advances once; 0 when n is 0, else the state modulo n (0 .. |n| - 1).
  std::int64_t Uniform(std::int64_t n);
  // Uniform in 0 .. |n| - 1 without modulo bias (0 for n = 0, after one advance).
  // REQUIRES: n <= 2147483645; a larger n ends the process.
  std::int64_t UnbiasedUniform(std::int64_t n);
  // Uniform in 0 .. n - 1 without modulo bias (0 for n = 0, after one advance).
  std::uint64_t UnbiasedUniform64(std::uint64_t n);
  // Advances once; state x 2^-31 in single precision, in (0, 1].
  float RndFloat();
  // Advance once each: the low 8 or 16 bits of (state >> 1); state - 1.
  std::uint8_t Rand8();
  std::uint16_t Rand16();
  std::uint32_t Rand32();
  // Next64() - 1.
  std::uint64_t Rand64();

 private:
  std::uint32_t state_;  // always in 1 .. 2^31 - 2
};

}  // namespace rpc::observability::subsetting::acmrandom
