#include "offline/common/rand/rand.h"

#include <gtest/gtest.h>

#include <set>

namespace offline::common::rand {
namespace {

TEST(CryptoStringTest, LengthAndAlphabet) {
  EXPECT_EQ(CryptoString(0).value(), "");
  auto s = CryptoString(40);
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->size(), 40u);
  for (char c : *s) {
    EXPECT_NE(kAlphabet.find(c), std::string_view::npos) << c;
    EXPECT_EQ(std::string_view("lIO01").find(c), std::string_view::npos) << c;
  }
}

TEST(CryptoStringTest, AlphabetHasNoLookAlikes) {
  EXPECT_EQ(kAlphabet.size(), 57u);
  EXPECT_EQ(std::set<char>(kAlphabet.begin(), kAlphabet.end()).size(), 57u);
}

// Bytes that would bias the draw towards the first characters are redrawn, not folded.
TEST(CryptoStringTest, RedrawsBytesAboveTheUniformBound) {
  ByteSource source = [](std::span<std::uint8_t> out) {
    std::uint8_t pattern[] = {255, 228, 227, 57, 56};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = pattern[i % 5];
    return base::Error();
  };
  // 255 and 228 are dropped; 227 = 3*57+56 and 56 give the last character, 57 the first.
  EXPECT_EQ(CryptoString(3, source).value(), "9a9");
}

TEST(CryptoStringTest, SourceFailureGivesItsError) {
  base::Error failure("entropy gone");
  auto s = CryptoString(3, [&](std::span<std::uint8_t>) { return failure; });
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), failure);
}

}  // namespace
}  // namespace offline::common::rand
