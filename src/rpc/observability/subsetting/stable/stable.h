// Pseudo-random values whose sequence is the same in every build: a PCG32 generator, a bounded
// uniform draw and a shuffle over it. Callers that must agree across processes and releases (the
// ring subsetter's per-block shuffles) draw only from a Rand of this package. A generator has no
// lock and serves one user.
#pragma once

#include <cstdint>
#include <functional>

namespace rpc::observability::subsetting::stable {

// A generator whose output for a given state never changes between builds.
class Rand {
 public:
  virtual ~Rand() = default;
  // A marker only: a type implements it to declare its sequence stable.
  virtual void IsStableRand() const = 0;
  virtual std::uint32_t Uint32() = 0;
};

// PCG32 (XSH-RR output, 64-bit state, the default increment), applying the output function to
// the state after each step.
class PCGRand32 final : public Rand {
 public:
  explicit PCGRand32(std::uint64_t seed) { Reset(seed); }

  // The state the published PCG32 seeding reaches for `seed` and the default increment.
  void Reset(std::uint64_t seed);
  void IsStableRand() const override {}
  std::uint32_t Uint32() override;

 private:
  std::uint64_t state_;
};

inline PCGRand32 NewPCGRand32(std::uint64_t seed) { return PCGRand32(seed); }

// Uniform in lo .. hi inclusive. REQUIRES: lo <= hi (else the process ends).
std::uint32_t UniformUint32(Rand& rand, std::uint32_t lo, std::uint32_t hi);

// Shuffles n elements through `swap(i, j)` (called only for i != j), with one bounded draw for
// each i from 0 to n - 2. REQUIRES: 0 <= n <= 4294967295 (else the process ends).
void Shuffle(Rand& rand, std::int64_t n, const std::function<void(std::int64_t, std::int64_t)>& swap);

}  // namespace rpc::observability::subsetting::stable
