#include "rpc/observability/util/hash/hash.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace rpc::observability::util::hash {
namespace {

template <class Word>
Word LoadLittleEndian(const std::uint8_t* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

// The four bytes at p as one word with each byte taken as int8_t: s0 + s1·2⁸ + s2·2¹⁶ + s3·2²⁴.
// A byte of 0x80 or above contributes (byte − 256)·2^(8k), which is the plain little-endian word
// less 2^(8k+8) for each such byte k; bit 7 of byte k, doubled and masked, is exactly that borrow.
std::uint32_t SignExtendedWord(const std::uint8_t* p) {
  const std::uint32_t u = LoadLittleEndian<std::uint32_t>(p);
  return u - ((u << 1) & 0x01010100u);
}

}  // namespace

void Hash32Stream::Block(const std::uint8_t* p) {
  a_ += SignExtendedWord(p);
  b_ += SignExtendedWord(p + 4);
  c_ += SignExtendedWord(p + 8);
  mix32(a_, b_, c_);
}

void Hash32Stream::Add(base::ByteView data) {
  length_ += data.size();
  if (tail_len_ > 0) {
    const std::size_t n = std::min(tail_.size() - tail_len_, data.size());
    std::memcpy(tail_.data() + tail_len_, data.data(), n);
    tail_len_ += n;
    data = data.subspan(n);
    if (tail_len_ < tail_.size()) return;
    Block(tail_.data());
    tail_len_ = 0;
  }
  for (; data.size() >= 12; data = data.subspan(12)) Block(data.data());
  if (!data.empty()) std::memcpy(tail_.data(), data.data(), data.size());
  tail_len_ = data.size();
}

std::uint32_t Hash32Stream::Sum() const {
  std::uint32_t a = a_;
  std::uint32_t b = b_;
  std::uint32_t c = c_ + static_cast<std::uint32_t>(length_);
  const std::uint8_t* p = tail_.data();
  // The low byte of c carries the length, so tail bytes 8..10 land one byte up.
  switch (tail_len_) {
    case 11: c += std::uint32_t{p[10]} << 24; [[fallthrough]];
    case 10: c += std::uint32_t{p[9]} << 16; [[fallthrough]];
    case 9: c += std::uint32_t{p[8]} << 8; [[fallthrough]];
    case 8:
      b += SignExtendedWord(p + 4);
      a += SignExtendedWord(p);
      break;
    case 7: b += std::uint32_t{p[6]} << 16; [[fallthrough]];
    case 6: b += std::uint32_t{p[5]} << 8; [[fallthrough]];
    case 5: b += p[4]; [[fallthrough]];
    case 4:
      a += SignExtendedWord(p);
      break;
    case 3: a += std::uint32_t{p[2]} << 16; [[fallthrough]];
    case 2: a += std::uint32_t{p[1]} << 8; [[fallthrough]];
    case 1: a += p[0]; break;
    default: break;
  }
  mix32(a, b, c);
  return c;
}

std::uint32_t Hash32BytesWithSeed(base::ByteView data, std::uint32_t seed) {
  Hash32Stream h(seed);
  h.Add(data);
  return h.Sum();
}

std::uint64_t Hash64BytesWithSeed(base::ByteView data, std::uint64_t seed) {
  std::uint64_t a = kGoldenRatio64;
  std::uint64_t b = kGoldenRatio64;
  std::uint64_t c = seed;
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  for (; left >= 24; p += 24, left -= 24) {
    a += LoadLittleEndian<std::uint64_t>(p);
    b += LoadLittleEndian<std::uint64_t>(p + 8);
    c += LoadLittleEndian<std::uint64_t>(p + 16);
    mix64(a, b, c);
  }
  c += data.size();
  if (left > 16) {
    // Bytes 16..22 into c from bit 8 up (the low byte carries the length).
    for (std::size_t i = left; i-- > 16;) c += std::uint64_t{p[i]} << (8 * (i - 15));
  }
  if (left >= 16) {
    b += LoadLittleEndian<std::uint64_t>(p + 8);
    a += LoadLittleEndian<std::uint64_t>(p);
  } else if (left > 8) {
    for (std::size_t i = left; i-- > 8;) b += std::uint64_t{p[i]} << (8 * (i - 8));
    a += LoadLittleEndian<std::uint64_t>(p);
  } else if (left == 8) {
    a += LoadLittleEndian<std::uint64_t>(p);
  } else {
    for (std::size_t i = left; i-- > 0;) a += std::uint64_t{p[i]} << (8 * i);
  }
  mix64(a, b, c);
  return c;
}

}  // namespace rpc::observability::util::hash
