/*
 * Checks reading, setting and merging of presence bits with tables of small cases, then compares
 * the merge with a slow bit-by-bit model on 20000 random inputs. Results are compared as hex text,
 * which also shows a difference in length.
 */
#include "privacy/bitfieldinternal/bitfieldinternal.h"

#include <random>

#include <gtest/gtest.h>

#include "base/format.h"

namespace privacy::bitfieldinternal {
namespace {

using namespace std::string_literals;

// Gives two digits per byte, so zero bytes stay visible in failure messages.
std::string BitfieldHex(const std::string& bytes) {
  return base::HexEncode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(Bitfield, ReadsOnlyPresentBits) {
  struct Case {
    const char* name;
    std::string set, value;
    int bit;
    bool want_value, want_ok;
  };
  // The s suffix matters for strings holding zero bytes: "\x00\x20" without it would end at the
  // first byte and be empty. Bit 13 is mask 0x20 of byte 1, so 0x20 is that bit alone and 0xdf is
  // every other bit of the byte.
  const Case cases[] = {
      {"bit 13 past a one-byte set string", "\xff"s, "\xff\xff"s, 13, false, false},
      {"set bit 1 but no value byte", "\x00\x20"s, "\xff"s, 13, false, false},
      {"set bit off", "\x00\xdf"s, "\xff\xff"s, 13, false, false},
      {"negative bit", "\xff"s, "\xff"s, -1, false, false},
      {"present and true", "\x00\x20"s, "\x00\x20"s, 13, true, true},
      {"present and false", "\x00\x20"s, "\xff\xdf"s, 13, false, true},
      {"bit 0 is the low bit of byte 0", "\x01"s, "\x01"s, 0, true, true},
      {"bit 9 is mask 0x02 of byte 1", "\x00\x02"s, "\x00\x02"s, 9, true, true},
  };
  for (const Case& c : cases) {
    const BitValue got = Bitfield(c.set, c.value, c.bit);
    // The value is checked for absent bits too, which must read as false and not as leftover data.
    EXPECT_EQ(got.value, c.want_value) << c.name;
    EXPECT_EQ(got.ok, c.want_ok) << c.name;
  }
}

TEST(SetBitfield, GrowsBothStringsAndSetsOneBit) {
  struct Case {
    const char* name;
    std::string set, value;
    int bit;
    bool on;
    std::string want_set, want_value;  // hex
  };
  // In the last row bit 9 is mask 0x02 of byte 1. The set string already has three bytes and keeps
  // them, while the value grows from 04 to 0402. In the row before it, clearing bit 3 takes 0x08
  // from ff and leaves f7.
  const Case cases[] = {
      {"bit 13 true on empty strings", "", "", 13, true, "0020", "0020"},
      {"bit 13 false on empty strings", "", "", 13, false, "0020", "0000"},
      {"negative bit", "\x01"s, "\x01"s, -1, true, "01", "01"},
      {"false keeps the neighbours", "\xff"s, "\xff"s, 3, false, "ff", "f7"},
      {"only the shorter string grows", "\x00\x00\x00"s, "\x04"s, 9, true, "000200", "0402"},
  };
  for (const Case& c : cases) {
    // The cases are const and SetBitfield changes its strings in place, so it works on copies.
    std::string set = c.set, value = c.value;
    SetBitfield(set, value, c.bit, c.on);
    EXPECT_EQ(BitfieldHex(set), c.want_set) << c.name;
    EXPECT_EQ(BitfieldHex(value), c.want_value) << c.name;
  }
}

TEST(MergeBitfieldWithLogicalOrMask, MergesByPresenceAndMask) {
  struct Case {
    const char* name;
    std::string src_set, src_value, dst_set, dst_value, mask;
    std::string want_set, want_value;  // hex
  };
  // In the row with three set bytes only value byte 0 is merged. Set byte 1 becomes 02 | 01 = 03,
  // yet value byte 1 keeps the destination's 02. The two stray-bit rows differ just in the mask:
  // value bit 0x04 has no set bit on either side and survives only under mask 0x04.
  const Case cases[] = {
      {"mask 0x01 ORs the values", "\x01"s, "\x00"s, "\x01"s, "\x01"s, "\x01"s, "01", "01"},
      {"mask 0x00 lets the source value replace", "\x01"s, "\x00"s, "\x01"s, "\x01"s, "\x00"s, "01", "00"},
      {"a bit only the destination carries keeps its value", "\x01"s, "\x01"s, "\x04"s, "\x04"s, "", "05", "05"},
      {"a stray value bit nobody carries is cleared", "\x01"s, "\x01"s, "\x00"s, "\x04"s, "", "01", "01"},
      {"a mask bit keeps a stray value bit", "\x01"s, "\x01"s, "\x00"s, "\x04"s, "\x04"s, "01", "05"},
      {"three set bytes over one value byte", "\x01\x01\x01"s, "\x01"s, "\x00\x02"s, "\x00\x02"s, "", "010301", "0102"},
      {"into empty strings", "\x01\x01\x01"s, "\x01"s, "", "", "", "010101", "01"},
      {"an empty source changes nothing", "", "", "\x01"s, "\x01"s, "", "01", "01"},
  };
  for (const Case& c : cases) {
    std::string set = c.dst_set, value = c.dst_value;
    MergeBitfieldWithLogicalOrMask(c.src_set, c.src_value, set, value, c.mask);
    EXPECT_EQ(BitfieldHex(set), c.want_set) << c.name;
    EXPECT_EQ(BitfieldHex(value), c.want_value) << c.name;
  }
}

// Bits past the end read as 0, which lets the model below use strings of different lengths without
// its own checks.
bool BitfieldBitOf(const std::string& bytes, std::size_t bit) {
  return bit / 8 < bytes.size() && ((static_cast<unsigned char>(bytes[bit / 8]) >> (bit % 8)) & 1) != 0;
}

// The merge stated bit by bit, from its rule rather than its byte formula.
void BitfieldReferenceMerge(const std::string& src_set, const std::string& src_value, std::string& dst_set,
                            std::string& dst_value, const std::string& mask) {
  const std::size_t n = src_set.size();
  const std::size_t m = std::min(n, src_value.size());
  // The sizes follow the merge's growth rule: the set string covers all n source bytes, the value
  // string just the m bytes that have source values, and neither gets shorter.
  std::string set(std::max(dst_set.size(), n), '\0');
  std::string value(std::max(dst_value.size(), m), '\0');
  // Results go into new strings, so every step sees the destination as it was before the merge.
  // The order of the two loops therefore does not matter here, unlike in the function under test.
  for (std::size_t b = 0; b < 8 * value.size(); ++b) {
    bool v = BitfieldBitOf(dst_value, b);
    if (b / 8 < m) {
      if (BitfieldBitOf(src_set, b)) {
        // The source carries the bit, so its value wins unless the mask lets an old true stay.
        v = BitfieldBitOf(src_value, b) || (BitfieldBitOf(mask, b) && BitfieldBitOf(dst_value, b));
      } else {
        // The source does not carry the bit, so an old true stays only if the destination carried
        // it or the mask covers it.
        v = (BitfieldBitOf(dst_set, b) || BitfieldBitOf(mask, b)) && BitfieldBitOf(dst_value, b);
      }
    }
    // The new string starts as zeros, so just the true bits need writing. Bytes from m on keep the
    // destination's value read above.
    if (v) value[b / 8] = static_cast<char>(value[b / 8] | (1 << (b % 8)));
  }
  for (std::size_t b = 0; b < 8 * set.size(); ++b) {
    if (BitfieldBitOf(dst_set, b) || BitfieldBitOf(src_set, b)) set[b / 8] = static_cast<char>(set[b / 8] | (1 << (b % 8)));
  }
  dst_set = set;
  dst_value = value;
}

TEST(MergeBitfieldWithLogicalOrMask, AgreesWithPerBitModelOnRandomInputs) {
  // The fixed seed makes a failure repeat on the next run with the same library.
  std::mt19937 random(89);
  auto bytes = [&] {
    // Each string draws its own length from 0 to 6, so empty strings, short masks and set and
    // value strings of unequal length all come up.
    std::string s(std::uniform_int_distribution<int>(0, 6)(random), '\0');
    // Draws ints because uniform_int_distribution does not allow character types.
    for (char& c : s) c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string src_set = bytes(), src_value = bytes(), dst_set = bytes(), dst_value = bytes(), mask = bytes();
    // Both merges start from their own copy of the same destination.
    std::string got_set = dst_set, got_value = dst_value, want_set = dst_set, want_value = dst_value;
    MergeBitfieldWithLogicalOrMask(src_set, src_value, got_set, got_value, mask);
    BitfieldReferenceMerge(src_set, src_value, want_set, want_value, mask);
    // ASSERT ends the test at the first mismatch, and the message gives the inputs needed to turn
    // it into a table case.
    ASSERT_EQ(BitfieldHex(got_set), BitfieldHex(want_set))
        << "src " << BitfieldHex(src_set) << "/" << BitfieldHex(src_value) << " dst " << BitfieldHex(dst_set) << "/"
        << BitfieldHex(dst_value) << " mask " << BitfieldHex(mask);
    ASSERT_EQ(BitfieldHex(got_value), BitfieldHex(want_value))
        << "src " << BitfieldHex(src_set) << "/" << BitfieldHex(src_value) << " dst " << BitfieldHex(dst_set) << "/"
        << BitfieldHex(dst_value) << " mask " << BitfieldHex(mask);
  }
}

}  // namespace
}  // namespace privacy::bitfieldinternal
