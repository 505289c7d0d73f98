/*
 * Checks Nano at the ends of its range, its duration arithmetic and its text. The range test
 * builds the extreme times from seconds and nanoseconds and steps one nanosecond past each. The
 * text test takes the system's date command as the reference: DateCommandText runs it in a child
 * with its own TZ, while the test sets the same zone in this process.
 */
#include "host/tracing/unixtime/unixtime.h"

#include <gtest/gtest.h>
#include <time.h>

#include "base/format.h"
#include "base/testutil/child.h"
#include "cloud/testing/scoped_env.h"

namespace host::tracing::unixtime {
namespace {

namespace walltime = cloud::platform::walltime;
using std::chrono::nanoseconds;

TEST(NanoTest, TimeAndRange) {
  EXPECT_TRUE(Nano{}.IsZero());
  EXPECT_EQ(walltime::FormatRFC3339Nano(Nano{}.Time().UTC()), "1970-01-01T00:00:00Z");
  EXPECT_EQ(walltime::FormatRFC3339Nano(Nano{nanoseconds(-1)}.Time().UTC()), "1969-12-31T23:59:59.999999999Z");

  const walltime::Time epoch = walltime::Time::Unix(0);
  // The fallback differs from the expected zero, so an error cannot pass as the epoch.
  EXPECT_EQ(ToNano(epoch).value_or(Nano{nanoseconds(7)}), Nano{});
  // The nanoseconds count forward from the second: -9223372037 s plus 145224192 ns is
  // -9223372036854775808 ns.
  const walltime::Time lowest = walltime::Time::Unix(-9223372037, 145224192);
  const walltime::Time highest = walltime::Time::Unix(9223372036, 854775807);
  EXPECT_EQ(ToNano(lowest).value_or(Nano{}).Duration, nanoseconds::min());
  EXPECT_EQ(ToNano(highest).value_or(Nano{}).Duration, nanoseconds::max());
  // The first lies some minutes before the lowest time, the next two one nanosecond outside, the
  // last far beyond.
  const walltime::Time outside[] = {
      walltime::Time::FromCivil(1677, 9, 21, 0, 0, 0).value(),
      lowest.Add(nanoseconds(-1)),
      highest.Add(nanoseconds(1)),
      walltime::Time::FromCivil(9999, 12, 31, 23, 59, 59).value(),
  };
  for (const walltime::Time& t : outside) {
    const auto nano = ToNano(t);
    ASSERT_FALSE(nano) << walltime::FormatRFC3339Nano(t);
    EXPECT_TRUE(base::Is(nano.error(), kErrOutOfRange));
    EXPECT_EQ(nano.error().message(), "time is outside the range 1970-01-01±292 years");
  }
}

TEST(NanoTest, DurationMethods) {
  const Nano ninety_minutes{std::chrono::minutes(90)};
  EXPECT_EQ(ninety_minutes.Hours(), 1.5);
  EXPECT_EQ(ninety_minutes.Minutes(), 90);
  EXPECT_EQ(Nano{nanoseconds(-1'500'000'000)}.Seconds(), -1.5);
  // Division truncates toward zero: -1.500999 ms gives -1 and not -2.
  EXPECT_EQ(Nano{nanoseconds(-1'500'999)}.Milliseconds(), -1);
  EXPECT_EQ(Nano{nanoseconds(-1'500'999)}.Microseconds(), -1500);
  EXPECT_EQ(Nano{nanoseconds::min()}.Abs(), nanoseconds::max());
  EXPECT_EQ(Nano{nanoseconds(-5)}.Abs(), nanoseconds(5));

  const nanoseconds s = std::chrono::seconds(1);
  // INT64_MAX by 2 leaves 1, exactly half, so rounding up would pass the range and saturates.
  // INT64_MIN + 1 by 4 leaves 3, and the multiple one further down is INT64_MIN, which just fits.
  const struct {
    std::int64_t value;
    nanoseconds m;
    std::int64_t truncated, rounded;
  } cases[] = {
      {1'500'000'000, s, 1'000'000'000, 2'000'000'000},
      {-1'500'000'000, s, -1'000'000'000, -2'000'000'000},
      {1'499'999'999, s, 1'000'000'000, 1'000'000'000},
      {-1'499'999'999, s, -1'000'000'000, -1'000'000'000},
      {7, nanoseconds(0), 7, 7},
      {7, nanoseconds(-3), 7, 7},
      {INT64_MAX, nanoseconds(2), INT64_MAX - 1, INT64_MAX},  // rounding up saturates
      {INT64_MIN + 1, nanoseconds(4), INT64_MIN + 4, INT64_MIN},
  };
  for (const auto& c : cases) {
    const Nano n{nanoseconds(c.value)};
    EXPECT_EQ(n.Truncate(c.m).count(), c.truncated) << c.value << " by " << c.m.count();
    EXPECT_EQ(n.Round(c.m).count(), c.rounded) << c.value << " by " << c.m.count();
  }
}

// What `date` prints for `seconds`.`nanos` in zone `tz`, the fraction cut after its last
// non-zero digit.
std::string DateCommandText(const std::string& tz, std::int64_t seconds, std::int64_t nanos) {
  const std::string when = "@" + std::to_string(seconds) + "." + base::Sprintf("%09d", nanos);
  // The bars fence off %N, which date prints with all nine digits, so that it can be trimmed
  // before the zone is appended.
  const auto run = base::testutil::RunChild({"date", "-d", when, "+%Y-%m-%d %H:%M:%S|%N| %z %Z"}, {"TZ=" + tz});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::string text = run.out.substr(0, run.out.find('\n'));
  const std::size_t open = text.find('|'), close = text.rfind('|');
  std::string fraction = text.substr(open + 1, close - open - 1);
  while (fraction.ends_with('0')) fraction.pop_back();
  return text.substr(0, open) + (fraction.empty() ? "" : "." + fraction) + text.substr(close + 1);
}

TEST(NanoTest, StringMatchesDateInEachZone) {
  // The counts are non-negative, so / and % below give valid seconds and nanoseconds; 951782400 is
  // 2000-02-29, a leap day, and its fraction keeps the zeros before the last non-zero digit.
  const std::int64_t counts[] = {0, 1'500'000'000, 1'700'000'000'123'456'789, 951'782'400'000'000'010,
                                 4'102'444'800'000'000'000};
  for (const char* tz : {"UTC", "Asia/Kolkata", "America/Los_Angeles"}) {
    {
      // The scope ends before the last tzset, which then rereads the restored TZ.
      cloud::testing::ScopedEnv zone("TZ", tz);
      ::tzset();
      for (const std::int64_t count : counts) {
        EXPECT_EQ(Nano{nanoseconds(count)}.String(), DateCommandText(tz, count / 1'000'000'000, count % 1'000'000'000))
            << tz << " " << count;
      }
    }
    ::tzset();
  }
}

}  // namespace
}  // namespace host::tracing::unixtime
