/*
 * Walks one configuration through setting, reading and clearing bits, then checks the cases in
 * which clearing changes no bit but still touches field presence.
 */
#include "privacy/bitfieldprivacycontextdefaultconfig/bitfieldprivacycontextdefaultconfig.h"

#include <gtest/gtest.h>

namespace privacy::bitfieldprivacycontextdefaultconfig {
namespace {

TEST(DefaultConfigBitfield, SetReadAndClearBits) {
  EXPECT_FALSE(Value(nullptr, 12).ok);

  PrivacyContextDefaultConfig config;
  SetBitfieldValue(config, 21, true);
  SetBitfieldValue(config, 12, false);
  // Bit 21 is 0x20 in byte 2 and bit 12 is 0x10 in byte 1. Bit 12 was set to false, so it shows in
  // the set string only. The explicit length 3 is needed because the bytes start with zero.
  EXPECT_EQ(config.bitfield_set(), std::string("\x00\x10\x20", 3));
  EXPECT_EQ(config.bitfield_value(), std::string("\x00\x00\x20", 3));
  const auto bit21 = Value(&config, 21);
  EXPECT_TRUE(bit21.ok && bit21.value);
  const auto bit12 = Value(&config, 12);
  EXPECT_TRUE(bit12.ok && !bit12.value);
  // Bit 20 shares byte 2 with bit 21 but was never set, so it must read as absent.
  EXPECT_FALSE(Value(&config, 20).ok);

  ClearBitfieldValue(config, 21);
  EXPECT_EQ(config.bitfield_set(), std::string("\x00\x10\x00", 3));
  EXPECT_EQ(config.bitfield_value(), std::string(3, '\0'));
  EXPECT_FALSE(Value(&config, 21).ok);
  // Beyond the strings, or a negative bit: nothing changes.
  ClearBitfieldValue(config, 24);
  ClearBitfieldValue(config, -1);
  EXPECT_EQ(config.bitfield_set(), std::string("\x00\x10\x00", 3));
}

TEST(DefaultConfigBitfield, ClearingMarksBothFieldsPresent) {
  PrivacyContextDefaultConfig config;
  ClearBitfieldValue(config, 20);
  EXPECT_TRUE(config.has_bitfield_set() && config.has_bitfield_value());
  EXPECT_TRUE(config.bitfield_set().empty() && config.bitfield_value().empty());

  // A value string shorter than the set string: the bit stays.
  PrivacyContextDefaultConfig uneven;
  uneven.set_bitfield_set(std::string("\x00\x00\x20", 3));
  uneven.set_bitfield_value(std::string("\x00", 1));
  // Bit 21 needs byte 2, which the one-byte value string lacks, so the set string must keep its
  // 0x20.
  ClearBitfieldValue(uneven, 21);
  EXPECT_EQ(uneven.bitfield_set(), std::string("\x00\x00\x20", 3));
}

}  // namespace
}  // namespace privacy::bitfieldprivacycontextdefaultconfig
