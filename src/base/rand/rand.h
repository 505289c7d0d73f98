// The process-wide pseudo-random source: uniform values from one mutex-guarded generator,
// seeded from the system's random source on first use. For jitter, sampling and shuffles, never
// for secrets (crypto/random.h serves those). Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"

namespace base::rand {

// Fills `out` from the operating system's cryptographic random source (getrandom(2) on Linux,
// BCryptGenRandom's system generator on Windows), which needs nothing set up in the process.
// Fails with the system's error, behind the call's name ("getrandom: ...").
Error SystemBytes(std::span<std::uint8_t> out);

std::uint64_t Uint64();
// Uniform in [0, n). REQUIRES: n > 0.
std::int64_t Int64n(std::int64_t n);
// Uniform in [0, 1).
double Float64();

// For tests: while it lives, the source is a generator seeded with `seed`, so the values repeat
// on every run; its end restores the source as it was. REQUIRES: scopes end in reverse order.
class ScopedSeed {
 public:
  explicit ScopedSeed(std::uint64_t seed);
  ~ScopedSeed();
  ScopedSeed(const ScopedSeed&) = delete;
  ScopedSeed& operator=(const ScopedSeed&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace base::rand
