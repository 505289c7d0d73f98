// bitmap::Bitmap: a growable set of bits over 64-bit words, for marking entries free or used.
// Bits at or above Length() are always 0, also after shrinking and growing again. Indexes and
// ranges outside the set are the caller's fault and end the process. No lock: one user.
#pragma once

#include <cstdint>
#include <vector>

namespace rpc::observability::subsetting::bitmap {

class Bitmap {
 public:
  // n bits, all 0, with room for exactly ceil(n / 64) words. REQUIRES: n >= 0.
  explicit Bitmap(std::int64_t n);

  std::int64_t Length() const { return length_; }
  // Sets the length to n bits, growing the room when needed; bits that come into the set are 0.
  // REQUIRES: n >= 0.
  void Resize(std::int64_t n);
  // Gives the set room for exactly ceil(bits / 64) words, cutting it to `bits` first when it is
  // longer. REQUIRES: bits >= 0.
  void SetApproxCap(std::int64_t bits);
  // REQUIRES: 0 <= i < Length().
  void Clear(std::int64_t i);
  // Sets bits lo .. hi - 1; nothing when lo >= hi. REQUIRES: otherwise 0 <= lo and hi <= Length().
  void SetRange(std::int64_t lo, std::int64_t hi);
  // The smallest set bit in lo .. hi - 1, or -1; -1 when lo >= hi.
  // REQUIRES: otherwise 0 <= lo and hi <= Length().
  std::int64_t NextSetInRange(std::int64_t lo, std::int64_t hi) const;
  // NextSetInRange(from, Length()).
  std::int64_t NextSet(std::int64_t from) const { return NextSetInRange(from, length_); }

 private:
  // Makes room for at least `words` words, doubling the present room.
  void GrowCapInWords(std::int64_t words);

  std::int64_t length_ = 0;
  std::int64_t word_count_ = 0;      // ceil(length_ / 64): the words in use
  std::vector<std::uint64_t> room_;  // its size is the room; words past word_count_ are unused
};

}  // namespace rpc::observability::subsetting::bitmap
