#include "offline/common/rand/rand.h"

#include <array>

#include "base/rand/rand.h"

namespace offline::common::rand {
namespace {

// Bytes at or above this bound are redrawn, so that byte % 57 is uniform.
constexpr unsigned kAcceptBelow = 256 / kAlphabet.size() * kAlphabet.size();

}  // namespace

base::Error SystemRandom(std::span<std::uint8_t> out) { return base::rand::SystemBytes(out); }

base::Result<std::string> CryptoString(std::size_t n, const ByteSource& source) {
  std::string out;
  out.reserve(n);
  std::array<std::uint8_t, 64> pool{};
  std::size_t next = pool.size();
  while (out.size() < n) {
    if (next == pool.size()) {
      if (base::Error err = source(pool)) return base::Fail(err);
      next = 0;
    }
    unsigned b = pool[next++];
    if (b < kAcceptBelow) out.push_back(kAlphabet[b % kAlphabet.size()]);
  }
  return out;
}

}  // namespace offline::common::rand
