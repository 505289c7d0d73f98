#include "base/rand/rand.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <random>

namespace base::rand {
namespace {

struct Source {
  std::mutex mu;
  std::mt19937_64 engine;  // guarded by mu

  Source() {
    std::uint64_t seed = 0;
    if (SystemBytes(std::span(reinterpret_cast<std::uint8_t*>(&seed), sizeof seed))) {
      // No system source (a sandbox without the call): the values need no secrecy.
      seed = std::random_device{}() ^ static_cast<std::uint64_t>(
                                           std::chrono::steady_clock::now().time_since_epoch().count());
    }
    engine.seed(seed);
  }
};

Source& TheSource() {
  static auto* source = new Source();
  return *source;
}

}  // namespace

std::uint64_t Uint64() {
  Source& s = TheSource();
  std::lock_guard<std::mutex> l(s.mu);
  return s.engine();
}

std::int64_t Int64n(std::int64_t n) {
  const auto bound = static_cast<std::uint64_t>(n);
  // Values below 2^64 mod n would make the low results more likely; they are drawn again.
  const std::uint64_t threshold = -bound % bound;
  for (;;) {
    const std::uint64_t v = Uint64();
    if (v >= threshold) return static_cast<std::int64_t>(v % bound);
  }
}

double Float64() { return static_cast<double>(Uint64() >> 11) * 0x1.0p-53; }

struct ScopedSeed::Saved {
  std::mt19937_64 engine;
};

ScopedSeed::ScopedSeed(std::uint64_t seed) : saved_(std::make_unique<Saved>()) {
  Source& s = TheSource();
  std::lock_guard<std::mutex> l(s.mu);
  saved_->engine = s.engine;
  s.engine.seed(seed);
}

ScopedSeed::~ScopedSeed() {
  Source& s = TheSource();
  std::lock_guard<std::mutex> l(s.mu);
  s.engine = saved_->engine;
}

}  // namespace base::rand
