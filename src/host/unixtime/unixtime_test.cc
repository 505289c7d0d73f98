/*
 * Checks the split of float seconds in UTC, then the local offset under a set TZ.
 */
#include "host/unixtime/unixtime.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <limits>

#include "cloud/testing/scoped_env.h"

namespace host::unixtime {
namespace {

namespace walltime = cloud::platform::walltime;

TEST(FromFloatSecondsTest, TruncatesTowardZeroAndBorrows) {
  // The finite values are exact in binary, so the texts show no rounding; -0.25 has zero whole
  // seconds, so just its nanoseconds are negative.
  const struct {
    double f;
    const char* utc;
  } cases[] = {
      {1.5, "1970-01-01T00:00:01.5Z"},
      {-1.5, "1969-12-31T23:59:58.5Z"},
      {0, "1970-01-01T00:00:00Z"},
      {-0.25, "1969-12-31T23:59:59.75Z"},
      {1700000000.25, "2023-11-14T22:13:20.25Z"},
      {std::nan(""), "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(walltime::FormatRFC3339Nano(FromFloatSeconds(c.f).UTC()), c.utc) << c.f;
  // Far outside the range the seconds saturate instead of wrapping.
  EXPECT_GT(FromFloatSeconds(1e300).UnixSeconds(), 0);
  EXPECT_LT(FromFloatSeconds(-std::numeric_limits<double>::infinity()).UnixSeconds(), 0);
}

TEST(FromFloatSecondsTest, ShownInTheLocalZone) {
  {
    // ScopedEnv ends before the second tzset, which then rereads the earlier TZ.
    cloud::testing::ScopedEnv tz("TZ", "Asia/Kolkata");
    ::tzset();
    // Kolkata is 5:30 ahead of UTC: 19800 seconds, so 1.5 falls in hour 5.
    EXPECT_EQ(FromFloatSeconds(1.5).OffsetSeconds(), 19800);
    EXPECT_EQ(FromFloatSeconds(1.5).Hour(), 5);
  }
  ::tzset();
}

}  // namespace
}  // namespace host::unixtime
