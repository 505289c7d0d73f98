#include "base/crc32c/crc32c.h"

#include <array>
#include <climits>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>

#include "base/crc32c/isal.h"
#endif

namespace base::crc32c {
namespace {

constexpr std::uint32_t kPolynomial = 0x82f63b78;

const std::array<std::uint32_t, 256>& Table() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

// Every loop here works on the raw register (not inverted).
std::uint32_t ExtendTable(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  const auto& t = Table();
  for (std::size_t i = 0; i < n; ++i) reg = t[(reg ^ p[i]) & 0xff] ^ (reg >> 8);
  return reg;
}

#if defined(__x86_64__)
// Below this length one chain of CRC32 instructions beats ISA-L, whose interleaved forms pay
// for setting up and folding their lanes.
constexpr std::size_t kShortInput = 128;

// One dependent chain of CRC32 instructions, 8 bytes each: bound by the instruction's latency
// (about 8 GB/s); for short inputs, and for all where ISA-L cannot be opened.
__attribute__((target("sse4.2"))) std::uint32_t ExtendShort(std::uint32_t reg, const std::uint8_t* p,
                                                            std::size_t n) {
  std::uint64_t r = reg;
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    r = _mm_crc32_u64(r, word);
    p += 8;
    n -= 8;
  }
  auto r32 = static_cast<std::uint32_t>(r);
  while (n > 0) {
    r32 = _mm_crc32_u8(r32, *p++);
    --n;
  }
  return r32;
}

std::uint32_t ExtendIsal(internal::IsalCrc crc, std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
  static_assert(kMaxPiece <= INT_MAX);
  while (n > 0) {
    const std::size_t piece = n < kMaxPiece ? n : kMaxPiece;
    reg = crc(const_cast<std::uint8_t*>(p), static_cast<int>(piece), reg);
    p += piece;
    n -= piece;
  }
  return reg;
}

bool HasHardware() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

}  // namespace

std::uint32_t Extend(std::uint32_t crc, std::span<const std::uint8_t> data) {
  const std::uint32_t reg = ~crc;
#if defined(__x86_64__)
  if (HasHardware()) {
    if (data.size() >= kShortInput) {
      if (internal::IsalCrc crc = internal::Isal()) return ~ExtendIsal(crc, reg, data.data(), data.size());
    }
    return ~ExtendShort(reg, data.data(), data.size());
  }
#endif
  return ~ExtendTable(reg, data.data(), data.size());
}

std::string_view Implementation() {
#if defined(__x86_64__)
  if (HasHardware()) return internal::Isal() != nullptr ? "isa-l" : "instruction loop";
#endif
  return "table";
}

std::uint32_t ExtendPortable(std::uint32_t crc, std::span<const std::uint8_t> data) {
  return ~ExtendTable(~crc, data.data(), data.size());
}

}  // namespace base::crc32c
