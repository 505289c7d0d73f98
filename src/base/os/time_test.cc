#include "base/os/time.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "base/env.h"

namespace base::os {
namespace {

struct Fields {
  int year, mon, mday, hour, min, sec;
};

Fields FieldsOf(const std::tm& tm) {
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::tm TmOf(const Fields& f) {
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.mon - 1;
  tm.tm_mday = f.mday;
  tm.tm_hour = f.hour;
  tm.tm_min = f.min;
  tm.tm_sec = f.sec;
  return tm;
}

bool operator==(const Fields& a, const Fields& b) {
  return a.year == b.year && a.mon == b.mon && a.mday == b.mday && a.hour == b.hour && a.min == b.min &&
         a.sec == b.sec;
}

// Moments both platforms' C libraries convert (Windows' stops at the year 3000).
TEST(TimeTest, UtcFieldsAndBackAgain) {
  const struct {
    std::int64_t seconds;
    Fields fields;
  } cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {951782400, {2000, 2, 29, 0, 0, 0}},
      {1136214245, {2006, 1, 2, 15, 4, 5}},
      {4102444799, {2099, 12, 31, 23, 59, 59}},
  };
  for (const auto& c : cases) {
    const std::optional<std::tm> tm = UtcTime(c.seconds);
    ASSERT_TRUE(tm) << c.seconds;
    EXPECT_TRUE(FieldsOf(*tm) == c.fields) << c.seconds;
    EXPECT_EQ(FromUtc(*tm), c.seconds);
  }
}

// A certificate without an expiry date ends in 9999; fields out of range carry over.
TEST(TimeTest, FromUtcCoversEveryYearAndCarriesOver) {
  const struct {
    Fields fields;
    std::int64_t seconds;
  } cases[] = {
      {{9999, 12, 31, 23, 59, 59}, 253402300799},
      {{1969, 12, 31, 23, 59, 59}, -1},
      {{2006, 13, 1, 0, 0, 0}, 1167609600},    // month 13: January of the next year
      {{2006, 1, 0, 0, 0, 0}, 1135987200},     // day 0: the last of December
      {{2006, 0, 1, 0, 0, 0}, 1133395200},     // month 0: December of the year before
      {{2006, 3, 1, 24, 0, 60}, 1141257660},   // hour 24 and second 60
      {{2004, 2, 29, 12, 0, 0}, 1078056000},
  };
  for (const auto& c : cases) EXPECT_EQ(FromUtc(TmOf(c.fields)), c.seconds) << c.fields.year << "-" << c.fields.mon;
}

// A zone given in TZ (the form both C libraries read: name and hours west of UTC).
class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string old = Getenv("TZ");
    had_ = !old.empty();
    old_ = old;
    SetEnv("TZ", "XYZ-3");
    ::tzset();
  }
  void TearDown() override {
    if (had_) {
      SetEnv("TZ", old_);
    } else {
      UnsetEnv("TZ");
    }
    ::tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST_F(LocalTimeTest, FieldsOffsetAndZoneOfTheLocalZone) {
  const std::optional<LocalCivilTime> local = LocalTime(1136214245);
  ASSERT_TRUE(local);
  EXPECT_TRUE(FieldsOf(local->tm) == (Fields{2006, 1, 2, 18, 4, 5}));
  EXPECT_EQ(local->utc_offset, 3 * 3600);
  EXPECT_EQ(local->zone, "XYZ");
  EXPECT_EQ(FromUtc(local->tm) - local->utc_offset, 1136214245);
}

}  // namespace
}  // namespace base::os
