// Presence bitfields: many boolean privacy attributes travel as one pair of byte strings instead
// of one field each. The set bytes say which bits carry a value, the value bytes hold the values.
// Bit n lives in byte n / 8 under the mask 1 << (n % 8); a bit beyond the end of either string
// is absent.
//
// Pure functions over the strings passed in; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace privacy::bitfieldinternal {

struct BitValue {
  bool value = false;
  bool ok = false;  // the bit is present
};

// The value of bit `bit`. ok only when `bit` is non-negative, its set bit is 1 and its byte
// exists in `value` too; otherwise {false, false}.
BitValue Bitfield(std::string_view set, std::string_view value, int bit);

// Makes bit `bit` present with value `on`. Both strings are grown, where shorter, to bit / 8 + 1
// bytes (zeros; storage is reserved for twice that length, so rising bit numbers do not
// reallocate every time). A negative bit changes nothing.
void SetBitfield(std::string& set, std::string& value, int bit, bool on);

// Merges the source pair into the destination pair. The destination's set bytes become the OR
// of both over the source's set length. Over the first min(source set, source value) bytes a
// bit the source carries takes the source's value, OR-ed with the destination's value where the
// mask bit is 1; a bit the source does not carry keeps the destination's value where the
// destination carried it or the mask bit is 1, and becomes 0 otherwise. Value bytes past that
// length are left alone; the mask reads as 0 past its end.
// REQUIRES: the source and mask views do not point into the destination strings.
void MergeBitfieldWithLogicalOrMask(std::string_view src_set, std::string_view src_value,
                                    std::string& dst_set, std::string& dst_value,
                                    std::string_view mask);

}  // namespace privacy::bitfieldinternal
