/*
 * Keeps a set of bits in a vector of 64-bit words, tracking apart the length in bits, the words in
 * use and the words of room. Resize is the hub: the constructor goes through it, and so does
 * SetApproxCap when it has to cut the set. Shrinking clears just the tail of the last word kept
 * and leaves dropped words as they are; growing zeroes words as they come back into use. The range
 * methods work a word at a time, with masks for the two ends.
 */
#include "rpc/observability/subsetting/bitmap/bitmap.h"

#include <algorithm>
#include <bit>

#include "base/log/log.h"

namespace rpc::observability::subsetting::bitmap {
namespace {

constexpr std::int64_t kWordBits = 64;

std::int64_t WordsFor(std::int64_t bits) { return (bits + kWordBits - 1) / kWordBits; }

// The bits at and above `bit` of one word.
std::uint64_t MaskFrom(std::int64_t bit) { return ~std::uint64_t{0} << (bit % kWordBits); }

}  // namespace

Bitmap::Bitmap(std::int64_t n) {
  SetApproxCap(n);
  Resize(n);
}

void Bitmap::Resize(std::int64_t n) {
  if (n < 0) base::log::Fatalf("Bitmap.Resize: negative length %v", n);
  const std::int64_t words = WordsFor(n);
  // Room comes first, because the fill below writes up to `words`, which may lie past the vector's
  // present end.
  GrowCapInWords(words);
  if (words > word_count_) {
    // Words used by an earlier, longer set may still hold its bits.
    std::fill(room_.begin() + word_count_, room_.begin() + words, 0);
  }
  // A partial last word is required: at n = 128 the mask would cover word 1 and wipe bits 64 to
  // 127, and at n = 0 the index would be -1.
  if (n < length_ && n % kWordBits != 0) room_[words - 1] &= ~MaskFrom(n);
  word_count_ = words;
  length_ = n;
}

void Bitmap::SetApproxCap(std::int64_t bits) {
  if (bits < 0) base::log::Fatalf("Bitmap.SetApproxCap: negative capacity %v", bits);
  if (bits < length_) Resize(bits);
  const auto words = static_cast<std::size_t>(WordsFor(bits));
  if (room_.size() != words) {
    room_.resize(words);
    room_.shrink_to_fit();
  }
}

void Bitmap::GrowCapInWords(std::int64_t words) {
  auto room = static_cast<std::int64_t>(room_.size());
  if (room >= words) return;
  // Starting from 1 lets the doubling leave zero: 3 words asked of an empty room give 8.
  room = std::max<std::int64_t>(room, 1);
  while (room < 2 * words) room *= 2;
  room_.resize(static_cast<std::size_t>(room));
}

void Bitmap::Clear(std::int64_t i) {
  if (i < 0 || i >= length_) base::log::Fatalf("Bitmap.Clear: index %v not in bitmap range [0, %v)", i, length_);
  room_[i / kWordBits] &= ~(std::uint64_t{1} << (i % kWordBits));
}

void Bitmap::SetRange(std::int64_t lo, std::int64_t hi) {
  if (lo >= hi) return;
  if (lo < 0 || hi > length_) {
    base::log::Fatalf("Bitmap.SetRange: range [%v, %v) is not in bitmap range [0, %v)", lo, hi, length_);
  }
  const std::int64_t first = lo / kWordBits, last = (hi - 1) / kWordBits;
  const std::uint64_t low_mask = MaskFrom(lo);
  // For hi = 130 the last bit is 129, bit 1 of its word, so the shift is 62 and the two low bits
  // stay.
  const std::uint64_t high_mask = ~std::uint64_t{0} >> (kWordBits - 1 - (hi - 1) % kWordBits);
  if (first == last) {
    room_[first] |= low_mask & high_mask;
    return;
  }
  room_[first] |= low_mask;
  std::fill(room_.begin() + first + 1, room_.begin() + last, ~std::uint64_t{0});
  room_[last] |= high_mask;
}

std::int64_t Bitmap::NextSetInRange(std::int64_t lo, std::int64_t hi) const {
  if (lo >= hi) return -1;
  if (lo < 0 || hi > length_) {
    base::log::Fatalf("Bitmap.NextSetInRange: range [%v, %v) is not in bitmap range [0, %v)", lo, hi, length_);
  }
  const std::int64_t last = (hi - 1) / kWordBits;
  const std::uint64_t high_mask = ~std::uint64_t{0} >> (kWordBits - 1 - (hi - 1) % kWordBits);
  std::uint64_t word = room_[lo / kWordBits] & MaskFrom(lo);
  for (std::int64_t w = lo / kWordBits;; word = room_[++w]) {
    if (w == last) word &= high_mask;
    if (word != 0) return w * kWordBits + std::countr_zero(word);
    if (w == last) return -1;
  }
}

}  // namespace rpc::observability::subsetting::bitmap
