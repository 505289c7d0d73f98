#include "base/base64/base64.h"

#include <gtest/gtest.h>

namespace base::base64 {
namespace {

ByteView View(std::string_view s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// The test vectors of RFC 4648, section 10, and the alphabets' last two characters.
TEST(Base64, RFC4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(Encode(View(in)), out);
    std::string unpadded = out;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    EXPECT_EQ(Encode(View(in), Alphabet::kStandard, false), unpadded);
  }
  const std::uint8_t high[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(Encode(high), "+/+/");
  EXPECT_EQ(Encode(high, Alphabet::kURL), "-_-_");
}

TEST(Base64, DecodeRoundTripsEveryLength) {
  Bytes data;
  for (int n = 0; n < 40; ++n) {
    auto back = Decode(Encode(data));
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_EQ(*back, data);
    auto raw = Decode(Encode(data, Alphabet::kURL, false), Alphabet::kURL, false);
    ASSERT_TRUE(raw.has_value()) << n << ": " << raw.error().message();
    EXPECT_EQ(*raw, data);
    data.push_back(static_cast<std::uint8_t>(n * 37 + 250));
  }
  const std::uint8_t high[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(Decode("-_-_", Alphabet::kURL).value(), Bytes(high, high + 3));
}

// Every text that is not the one canonical encoding of its bytes is refused.
TEST(Base64, DecodeRefusesNonCanonicalText) {
  for (const char* text : {"Zg=", "Zg", "Zh==", "Zm9=", "Z===", "Zm9v\n", "Zm 9v", "=Zm9", "Zg==Zg==",
                           "-_-_", "Zm9v===="}) {
    EXPECT_FALSE(Decode(text).has_value()) << text;
  }
  // Unpadded: no '=' at all, no lone last character, zero unused bits.
  for (const char* text : {"Zg==", "Zm9=", "Z", "Zm9vY", "Zh", "Zm9", "Zm9v\n", "Zm 9v", "+/+/"}) {
    EXPECT_FALSE(Decode(text, Alphabet::kURL, false).has_value()) << text;
  }
  EXPECT_EQ(Decode("Zm8", Alphabet::kURL, false).value(), Bytes({'f', 'o'}));
}

}  // namespace
}  // namespace base::base64
