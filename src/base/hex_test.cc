/*
 * Checks HexDecode on mixed case, separators and empty text, and on malformed input.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

#include <string_view>

namespace base {
namespace {

TEST(HexDecodeTest, ReadsEitherCaseWithSeparatorsAndRefusesTheRest) {
  EXPECT_EQ(HexDecode("01aB:ff 7f"), (std::vector<std::uint8_t>{0x01, 0xab, 0xff, 0x7f}));
  EXPECT_EQ(HexDecode(""), std::vector<std::uint8_t>{});
  // "0 1" fails because its blank splits a pair.
  for (std::string_view bad : {"0", "0g", "0 1", "+1", "-1", "0x01", "01\n"}) {
    EXPECT_FALSE(HexDecode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace base
