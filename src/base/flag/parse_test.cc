/*
 * Checks the option-value parsers and printers against fixed inputs, mostly through tables that
 * pair a text with its expected value or message. Accepting cases compare the parsed number
 * exactly. Refusing cases compare the whole message where the wording matters, and otherwise test
 * the wrapped error kind with Is or just the absence of a value. The cases share no state, so a
 * failure points to one parser or printer.
 */
#include "base/flag/parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace base::flag {
namespace {

using std::chrono::nanoseconds;

// A bare leading zero means octal, so "017" is 1*8+7 = 15, and "0_7" shows that the underscore may
// follow that zero directly. INT64_MIN is listed because its magnitude is one larger than
// INT64_MAX, so a parser cannot read it as a positive int64 and then negate.
TEST(ParseInt, Literals) {
  struct Case {
    std::string_view text;
    std::int64_t want;
  } cases[] = {
      {"0", 0},        {"-12", -12},    {"+7", 7},          {"0x1F", 31},  {"0X1f", 31},
      {"0b101", 5},    {"0B1", 1},      {"0o17", 15},       {"017", 15},   {"1_000", 1000},
      {"0x_ff", 255},  {"0_7", 7},      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
  };
  for (const auto& c : cases) {
    auto got = ParseInt(c.text);
    // ASSERT leaves the test before *got is reached on a failed parse, and the streamed text calls
    // error() only when the assertion fails.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// The quoted input must come back whole, sign and prefix included. 12345678901234567890 would fit
// in 64 unsigned bits but not in a signed value, and 9223372036854775808 is exactly one past
// INT64_MAX.
TEST(ParseInt, Refusals) {
  struct Case {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"", "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"12x", "strconv.ParseInt: parsing \"12x\": invalid syntax"},
      {"1__0", "strconv.ParseInt: parsing \"1__0\": invalid syntax"},
      {"_1", "strconv.ParseInt: parsing \"_1\": invalid syntax"},
      {"1_", "strconv.ParseInt: parsing \"1_\": invalid syntax"},
      {"0x", "strconv.ParseInt: parsing \"0x\": invalid syntax"},
      {"08", "strconv.ParseInt: parsing \"08\": invalid syntax"},
      {"--1", "strconv.ParseInt: parsing \"--1\": invalid syntax"},
      {"12345678901234567890", "strconv.ParseInt: parsing \"12345678901234567890\": value out of range"},
      {"9223372036854775808", "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
  };
  for (const auto& c : cases) {
    auto got = ParseInt(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message(), c.want);
  }
  // Comparing messages would not prove that the error kind is wrapped, so Is checks it separately.
  EXPECT_TRUE(Is(ParseInt("99999999999999999999").error(), kErrRange));
  EXPECT_TRUE(Is(ParseInt("x").error(), kErrSyntax));
}

TEST(ParseUint, SignRefusedAndFullRange) {
  EXPECT_EQ(*ParseUint("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(ParseUint("18446744073709551616").error().message(),
            "strconv.ParseUint: parsing \"18446744073709551616\": value out of range");
  // Even a plus sign is a syntax error for the unsigned parser, although ParseInt accepts "+7".
  EXPECT_EQ(ParseUint("+1").error().message(), "strconv.ParseUint: parsing \"+1\": invalid syntax");
  EXPECT_EQ(*ParseUint("0xFFFF_FFFF"), 0xFFFFFFFFu);
}

TEST(ParseDecimal, NoPrefixesAndBitLimits) {
  EXPECT_EQ(*ParseDecimal("-42"), -42);
  EXPECT_EQ(*ParseDecimal("+42"), 42);
  EXPECT_FALSE(ParseDecimal("0x10").has_value());
  // Guards against stripping the plus and handing "-1" to a reader that takes a sign of its own.
  EXPECT_FALSE(ParseDecimal("+-1").has_value());
  EXPECT_FALSE(ParseDecimal("").has_value());
  // 3000000000 fits the default 64 bits but exceeds 2147483647, so only the bits argument makes it
  // a range error.
  EXPECT_TRUE(Is(ParseDecimal("3000000000", 32).error(), kErrRange));
  EXPECT_EQ(*ParseDecimal("-2147483648", 32), INT32_MIN);
}

TEST(ParseBool, Spellings) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*ParseBool(t));
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*ParseBool(f));
  // "tRUE" shows that the accepted spellings are a fixed list and not a case-insensitive match.
  for (std::string_view bad : {"yes", "tRUE", "", "2"}) {
    EXPECT_EQ(ParseBool(bad).error().message(),
              "strconv.ParseBool: parsing \"" + std::string(bad) + "\": invalid syntax");
  }
}

TEST(Float, ParseAndFormat) {
  EXPECT_EQ(*ParseFloat("1.5"), 1.5);
  EXPECT_EQ(*ParseFloat("-2e3"), -2000);
  EXPECT_EQ(*ParseFloat("+.25"), 0.25);
  // The hexadecimal exponent is a power of two: 1 * 2^-2 = 0.25.
  EXPECT_EQ(*ParseFloat("0x1p-2"), 0.25);
  EXPECT_TRUE(std::isinf(*ParseFloat("-Infinity")));
  EXPECT_TRUE(std::isinf(*ParseFloat("inF")));
  EXPECT_TRUE(std::isnan(*ParseFloat("nan")));
  // Underflow is accepted and gives zero, while overflow on the next line is a range error.
  EXPECT_EQ(*ParseFloat("1e-400"), 0);
  EXPECT_TRUE(Is(ParseFloat("1e400").error(), kErrRange));
  EXPECT_EQ(*ParseFloat("-0x1p0"), -1);
  // One sign only, before the prefix.
  for (std::string_view bad : {"", "abc", "1.5x", "0x1", "nan(1)", "1e", "--1", "0x-1p0", "-0x-1p0", "0x+1p0"}) {
    // "0x1" fails because a hexadecimal literal needs its p exponent, and "nan(1)" because only
    // the bare word is accepted, though C's strtod would read it.
    EXPECT_TRUE(Is(ParseFloat(bad).error(), kErrSyntax)) << bad;
  }

  // The rows sit on both sides of the switch to exponent form: 123456 has exponent 5 and stays
  // plain, 1e6 has 6; 0.0001 has -4 and stays plain, 2.5e-5 has -5.
  struct Case {
    double v;
    std::string_view want;
  } cases[] = {
      {1e6, "1e+06"},   {2.5e-5, "2.5e-05"}, {0.5, "0.5"}, {123456, "123456"},
      {0.0001, "0.0001"}, {0, "0"},         {-1.25, "-1.25"}, {0.1, "0.1"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.v), c.want);
}

TEST(Duration, ParseAndFormat) {
  struct Case {
    std::string_view text;
    std::int64_t ns;
  } cases[] = {
      {"0", 0},
      {"300ms", 300'000'000},
      {"-1.5h", -5'400'000'000'000},
      {"2h45m", 9'900'000'000'000},
      {"1\u00B5s", 1000},
      {"1\u03BCs", 1000},
      {"1us", 1000},
      {".5s", 500'000'000},
      {"1.s", 1'000'000'000},
      {"+3ns", 3},
  };
  // Both micro spellings, U+00B5 and U+03BC, must give the same 1000 ns as "us".
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->count(), c.ns) << c.text;
  }
  EXPECT_EQ(ParseDuration("1").error().message(), "time: missing unit in duration \"1\"");
  EXPECT_EQ(ParseDuration("1x").error().message(),
            "time: unknown unit \"x\" in duration \"1x\"");
  EXPECT_EQ(ParseDuration("").error().message(), "time: invalid duration \"\"");
  // Digits may be absent on one side of the point, as in ".5s" and "1.s", but not on both.
  EXPECT_EQ(ParseDuration(".s").error().message(), "time: invalid duration \".s\"");
  // 9999999999 hours is about 3.6e22 ns, beyond the int64 limit of about 9.2e18.
  EXPECT_FALSE(ParseDuration("9999999999h").has_value());

  // Once a larger unit is printed the smaller ones stay, even at zero, hence "1h0m0s". INT64_MIN
  // has no positive int64 counterpart, so its row catches a formatter that negates the signed
  // count.
  struct Out {
    std::int64_t ns;
    std::string_view want;
  } outs[] = {
      {0, "0s"},
      {1, "1ns"},
      {1500, "1.5\u00B5s"},
      {1'500'000, "1.5ms"},
      {60'000'000'000, "1m0s"},
      {90'000'000'000, "1m30s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'723'500'000'000, "1h2m3.5s"},
      {-2'000'000'000, "-2s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& o : outs) EXPECT_EQ(FormatDuration(nanoseconds(o.ns)), o.want);
}

}  // namespace
}  // namespace base::flag
