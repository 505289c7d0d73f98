/*
 * Reads, writes and merges bits held in a pair of byte strings, one for presence and one for
 * values. Reading treats bytes past the end as absent, while writing and merging first lengthen
 * the destination, and never shorten it.
 */
#include "privacy/bitfieldinternal/bitfieldinternal.h"

#include <algorithm>
#include <cstddef>

namespace privacy::bitfieldinternal {
namespace {

// Plain char may be signed, and 0xff would then widen to -1 and upset the masks.
unsigned char Byte(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

// Grows `bytes` with zeros to `size` when shorter, reserving twice that when it must reallocate.
void GrowTo(std::string& bytes, std::size_t size) {
  if (bytes.size() >= size) return;
  if (bytes.capacity() < size) bytes.reserve(2 * size);
  bytes.resize(size, '\0');
}

}  // namespace

BitValue Bitfield(std::string_view set, std::string_view value, int bit) {
  if (bit < 0) return {};
  const std::size_t byte = static_cast<std::size_t>(bit) / 8;
  // Bit 13 is byte 1, mask 0x20.
  const unsigned mask = 1u << (bit % 8);
  if (byte >= set.size() || (Byte(set, byte) & mask) == 0 || byte >= value.size()) return {};
  return {(Byte(value, byte) & mask) != 0, true};
}

void SetBitfield(std::string& set, std::string& value, int bit, bool on) {
  if (bit < 0) return;
  const std::size_t byte = static_cast<std::size_t>(bit) / 8;
  const auto mask = static_cast<unsigned char>(1u << (bit % 8));
  GrowTo(set, byte + 1);
  GrowTo(value, byte + 1);
  set[byte] = static_cast<char>(Byte(set, byte) | mask);
  // Clears the bit explicitly for false, since an older true may still be stored there.
  value[byte] = static_cast<char>(on ? (Byte(value, byte) | mask) : (Byte(value, byte) & ~mask));
}

void MergeBitfieldWithLogicalOrMask(std::string_view src_set, std::string_view src_value,
                                    std::string& dst_set, std::string& dst_value,
                                    std::string_view mask) {
  const std::size_t n = src_set.size();
  const std::size_t m = std::min(n, src_value.size());
  // The values first: they read the destination's set bytes as they were before the merge.
  GrowTo(dst_value, m);
  for (std::size_t i = 0; i < m; ++i) {
    const unsigned s = Byte(src_set, i);
    const unsigned k = i < mask.size() ? Byte(mask, i) : 0;
    const unsigned old_set = i < dst_set.size() ? Byte(dst_set, i) : 0;
    const unsigned d = Byte(dst_value, i);
    // The terms are the source's value, the destination's value kept by the mask, and the
    // destination's value where it alone carries the bit. With s = 1, source value 0, k = 1 and d
    // = 1 the second term gives 1.
    dst_value[i] = static_cast<char>((s & Byte(src_value, i)) | (k & d) | (old_set & ~s & d));
  }
  GrowTo(dst_set, n);
  // Covers all n set bytes, even those past the m merged value bytes.
  for (std::size_t i = 0; i < n; ++i) dst_set[i] = static_cast<char>(Byte(dst_set, i) | Byte(src_set, i));
}

}  // namespace privacy::bitfieldinternal
