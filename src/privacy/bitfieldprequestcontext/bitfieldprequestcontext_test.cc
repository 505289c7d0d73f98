/*
 * Checks setting one bit and merging two request parts, comparing messages by their text form. The
 * merge cases run from a table in which a null text stands for a missing message, so null
 * pointers, absent fields and empty fields are told apart.
 */
#include "privacy/bitfieldprequestcontext/bitfieldprequestcontext.h"

#include <gtest/gtest.h>

#include "privacy/testing/text_message.h"

namespace privacy::bitfieldprequestcontext {
namespace {

using ptoken::PRequestContext;

// The merge takes over its destination through a unique_ptr, so the parsed message moves to the
// heap; no message becomes a null pointer.
std::unique_ptr<PRequestContext> PrequestFromText(const char* text) {
  auto pc = privacy::testing::MessageFromText<PRequestContext>(text);
  return pc ? std::make_unique<PRequestContext>(std::move(*pc)) : nullptr;
}

TEST(SetBitfieldValue, SetsTheBitAndMarksBothFieldsPresent) {
  EXPECT_EQ(SetBitfieldValue(nullptr, 13, true), nullptr);

  PRequestContext pc;
  EXPECT_EQ(SetBitfieldValue(&pc, 13, true), &pc);
  // Bit 13 lies in byte 13 / 8 = 1 at position 13 % 8 = 5, which is 0x20. That byte prints as a
  // space after the zero byte \000.
  EXPECT_EQ(pc.ShortDebugString(), R"(bitfield_value: "\000 " bitfield_set: "\000 ")");

  PRequestContext untouched;
  SetBitfieldValue(&untouched, -1, true);
  EXPECT_TRUE(untouched.has_bitfield_set());
  EXPECT_TRUE(untouched.has_bitfield_value());
  EXPECT_EQ(untouched.bitfield_set(), "");
  EXPECT_EQ(untouched.bitfield_value(), "");
}

TEST(MergeWithLogicalOrMask, MergesIntoTheDestination) {
  struct Case {
    const char* name;
    const char* src;  // text form; nullptr for none
    const char* dst;
    const char* mask;
    const char* want;  // text form; nullptr for none
  };
  // The last two cases differ only in the mask. The source holds bit 0 as false, the destination
  // holds bits 0 and 2 as true. With mask 01, bit 0 becomes 0 | 1 = 1 and the value stays 05;
  // without it the source's 0 replaces bit 0, giving 04. Bit 2 is not in the source's set and
  // survives both times.
  const Case cases[] = {
      {"no source, no destination", nullptr, nullptr, "", nullptr},
      {"a source without a set leaves no destination", R"(bitfield_value: "\001")", nullptr, "", nullptr},
      {"a source without a set leaves the destination", R"(bitfield_value: "\001")",
       R"(origin_associated_product_id: 5 bitfield_value: "\002")", "", R"(origin_associated_product_id: 5 bitfield_value: "\002")"},
      {"no destination takes the source's fields", R"(bitfield_value: "\001" bitfield_set: "\001")", nullptr, "",
       R"(bitfield_value: "\001" bitfield_set: "\001")"},
      {"an absent source value arrives empty", R"(bitfield_set: "\001")", "", "", R"(bitfield_value: "" bitfield_set: "\001")"},
      {"a destination without a set has its value replaced", R"(bitfield_value: "\001" bitfield_set: "\001")",
       R"(bitfield_value: "\006")", "", R"(bitfield_value: "\001" bitfield_set: "\001")"},
      {"a destination with a set is merged under the mask", R"(bitfield_value: "\000" bitfield_set: "\001")",
       R"(bitfield_value: "\005" bitfield_set: "\005")", "\x01", R"(bitfield_value: "\005" bitfield_set: "\005")"},
      {"without the mask bit the source value wins", R"(bitfield_value: "\000" bitfield_set: "\001")",
       R"(bitfield_value: "\005" bitfield_set: "\005")", "", R"(bitfield_value: "\004" bitfield_set: "\005")"},
  };
  for (const Case& c : cases) {
    const auto src = PrequestFromText(c.src);
    const std::string src_before = src ? src->SerializeAsString() : "";
    // The mask converts from a C string, so it ends at the first zero byte; a mask with an inner
    // zero byte would need an explicit length.
    const auto got = MergeWithLogicalOrMask(src.get(), PrequestFromText(c.dst), c.mask);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << c.name;
    } else {
      ASSERT_NE(got, nullptr) << c.name;
      EXPECT_EQ(got->ShortDebugString(), privacy::testing::CanonicalText<PRequestContext>(c.want)) << c.name;
    }
    if (src) {
      EXPECT_EQ(src->SerializeAsString(), src_before) << c.name;
    }
  }
}

}  // namespace
}  // namespace privacy::bitfieldprequestcontext
