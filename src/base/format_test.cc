/*
 * Compares Sprintf, Quote and HexEncode with tables of expected texts. Rows that pass arguments
 * exercise both the wrapping of a value in a FormatArg, which fixes its kind and type name, and
 * the rendering in FormatArgs. Rows with unknown verbs, missing or extra arguments and refused
 * widths pin the visible error text, because such calls still return a string.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/bytes.h"

namespace base {
namespace {

// Reaches FormatArg through the constructor that requires a String() member; the argument keeps
// its own copy of the returned text.
struct Named {
  std::string String() const { return "named!"; }
};

TEST(SprintfTest, Verbs) {
  // 0x01 shows that hex keeps two digits per byte; 0xab and 0xff are the 171 and 255 of the %v
  // row.
  const std::vector<std::uint8_t> bytes = {0x01, 0xab, 0xff};
  struct Case {
    std::string got, want;
  };
  // Every Sprintf call runs while this array is built, before the first comparison. The smallest
  // int is spelled -2147483647 - 1 because 2147483648 does not fit an int literal. As a '*' width
  // it is refused but still consumed, so the 7 goes to %d and prints unpadded.
  const Case cases[] = {
      {Sprintf("%d|%5d|%-5d|%05d", 42, 42, 42, -42), "42|   42|42   |-0042"},
      {Sprintf("%x|%X|%#x|%08x", 255, 255, 255, 0xbeefu), "ff|FF|0xff|0000beef"},
      {Sprintf("%x", bytes), "01abff"},
      {Sprintf("%X", bytes), "01ABFF"},
      {Sprintf("%v", bytes), "[1 171 255]"},
      {Sprintf("%x", std::string("hi")), "6869"},
      {Sprintf("%s and %v", "text", std::string("more")), "text and more"},
      {Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {Sprintf("%#q|%#q|%#q", "a\\.*", "a`b", "a\nb"), "`a\\.*`|\"a`b\"|\"a\\nb\""},
      {Sprintf("%v %t", true, false), "true false"},
      {Sprintf("%T %T %T %T", 1, std::uint8_t{1}, "s", bytes), "int32 uint8 string []uint8"},
      {Sprintf("%v", Named{}), "named!"},
      {Sprintf("%10s|%-6s|", "right", "left"), "     right|left  |"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%.2f %v", 3.14159, 0.5), "3.14 0.5"},
      {Sprintf("%c", 0x263a), "\u263a"},
      {Sprintf("%d %v", std::int64_t{-9223372036854775807LL - 1}, std::uint64_t{18446744073709551615ULL}),
       "-9223372036854775808 18446744073709551615"},
      // long long is 64 bits on every platform, whichever spelling std::int64_t has.
      {Sprintf("%d %x %T %T", -9223372036854775807LL - 1, 18446744073709551615ULL, 1LL, 1ULL),
       "-9223372036854775808 ffffffffffffffff int64 uint64"},
      // Bad input renders visibly.
      {Sprintf("%d %v"), "%!d(MISSING) %!v(MISSING)"},
      {Sprintf("%z", 5), "%!z(int32=5)"},
      {Sprintf("%d", "s"), "%!d(string=s)"},
      {Sprintf("x", 1), "x%!(EXTRA int32=1)"},
      {Sprintf("end%"), "end%!(NOVERB)"},
      {Sprintf("%v", Error()), "<nil>"},
      {Sprintf("%v", static_cast<const char*>(nullptr)), "<nil>"},
      {Sprintf("%s", Error("msg")), "msg"},
      // '*' widths: taken from the arguments, negative means left-aligned, absurd ones refused.
      {Sprintf("%*d|%*d|", 4, 7, -4, 7), "   7|7   |"},
      {Sprintf("%*d|", -2147483647 - 1, 7), "%!(BADWIDTH)7|"},
      {Sprintf("%*d|", std::int64_t{1} << 40, 7), "%!(BADWIDTH)7|"},
      {Sprintf("%.*d|", std::uint64_t{1} << 40, 7), "%!(BADWIDTH)7|"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(QuoteTest, Escapes) {
  struct Case {
    std::string in, want;
  };
  // The row that starts with a NUL byte passes its length, 3, since the NUL would otherwise end
  // the text at once.
  const Case cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"\a\b\f\n\r\t\v\\\"", "\"\\a\\b\\f\\n\\r\\t\\v\\\\\\\"\""},
      {std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // printable non-ASCII kept
      {"\xff\xfe", "\"\\xff\\xfe\""},      // invalid UTF-8
      {"\xc3", "\"\\xc3\""},              // truncated sequence
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // surrogate is invalid
      {"\xc2\x85", "\"\\u0085\""},        // C1 control
      {"\xe2\x80\x8b", "\"\\u200b\""},    // zero-width space
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // non-BMP printable
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},  // non-BMP format character
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(HexEncodeTest, LowerCase) { EXPECT_EQ(HexEncode(AsBytes("\x01\xab")), "01ab"); }

}  // namespace
}  // namespace base
