/*
 * Checks the conversions around the limits of the 64-bit range, where the rounding of doubles
 * matters, and for NaN, infinities and plain fractions.
 */
#include "base/saturate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace base {
namespace {

TEST(SaturateTest, RealsToIntegersAndDurations) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // This is 2^63 - 1024, since doubles just below 2^63 lie 1024 apart; it is the largest input
  // that must convert instead of saturating.
  const double below_two63 = std::nextafter(9223372036854775808.0, 0.0);
  struct Case {
    double x;
    std::int64_t want;
  };
  for (const Case& c : {Case{std::nan(""), 0}, Case{1e300, INT64_MAX}, Case{-1e300, INT64_MIN},
                        Case{kInf, INT64_MAX}, Case{-kInf, INT64_MIN}, Case{1.5, 1}, Case{-1.5, -1},
                        Case{9223372036854775807.0, INT64_MAX},  // rounds to 2^63
                        Case{below_two63, static_cast<std::int64_t>(below_two63)}, Case{-9223372036854775808.0, INT64_MIN}}) {
    EXPECT_EQ(SaturatingInt64(c.x), c.want) << c.x;
  }
  EXPECT_EQ(SecondsToDuration(1.5), std::chrono::milliseconds(1500));
  EXPECT_EQ(SecondsToDuration(-0.25), std::chrono::milliseconds(-250));
  EXPECT_EQ(SecondsToDuration(std::nan("")), Duration::zero());
  EXPECT_EQ(SecondsToDuration(1e300), Duration::max());
  EXPECT_EQ(SecondsToDuration(-kInf), Duration::min());
  // The largest whole number of seconds that fits: 9223372036 * 10^9 is below 2^63 - 1, about
  // 9.223372036855 * 10^18, while 9223372037 * 10^9 exceeds it.
  EXPECT_EQ(WholeSecondsToDuration(9'223'372'036), std::chrono::seconds(9'223'372'036));
  EXPECT_EQ(WholeSecondsToDuration(-9'223'372'036), std::chrono::seconds(-9'223'372'036));
  EXPECT_EQ(WholeSecondsToDuration(9'223'372'037), Duration::max());
  EXPECT_EQ(WholeSecondsToDuration(INT64_MIN), Duration::min());
}

}  // namespace
}  // namespace base
