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

}  // namespace
}  // namespace base::base64
