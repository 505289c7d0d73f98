/*
 * Checks parsing, formatting and arithmetic of Time, partly against Python and partly against
 * fixed values. For the Python comparisons, RunPython feeds a list of lines to a small script and
 * returns one output line for each, which the test matches to its inputs by index. The remaining
 * tests pin the edges: refused inputs, the zero Time, the limits of a nanosecond time_point, and
 * carries across a second. The comparisons need /usr/bin/python3 and a writable /tmp.
 */
#include "cloud/platform/walltime/walltime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "base/format.h"
#include "base/os/file.h"

namespace cloud::platform::walltime {
namespace {

// Runs a Python program over the given lines (one per input line) and returns its output lines.
// Python's datetime and email.utils serve as independent readers and writers of the forms.
std::vector<std::string> RunPython(const std::string& program, const std::vector<std::string>& lines) {
  // This function returns a value, so it uses EXPECT throughout: the ASSERT macros return from a
  // void function. After a failure it carries on, and callers must check the result themselves.
  const base::Result<std::string> made = base::os::MakeTempDir("/tmp/walltime_test.");
  EXPECT_TRUE(made) << made.error().message();
  const std::string dir = made.value_or("");
  const std::string script = dir + "/oracle.py", input = dir + "/in.txt";
  std::ofstream(script) << program;
  {
    // The inner scope closes the stream, which flushes the lines to disk before Python opens the
    // file.
    std::ofstream in(input);
    for (const auto& l : lines) in << l << "\n";
  }
  std::vector<std::string> out;
  FILE* p = ::popen(("/usr/bin/python3 " + script + " < " + input).c_str(), "r");
  EXPECT_NE(p, nullptr);
  char buf[512];
  // Reads up to the end of the output before pclose. A line longer than 511 characters would
  // arrive as two entries and upset the count below.
  while (p && std::fgets(buf, sizeof buf, p)) {
    std::string l(buf);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    out.push_back(l);
  }
  // pclose gives the exit status, so a script that raises an exception fails the test here even if
  // it printed some lines.
  EXPECT_EQ(p ? ::pclose(p) : -1, 0);
  // The files go first, because rmdir removes empty directories only.
  std::remove(script.c_str());
  std::remove(input.c_str());
  ::rmdir(dir.c_str());
  EXPECT_EQ(out.size(), lines.size());
  return out;
}

// Prints seconds, microseconds and offset for each line. Python's `//` rounds down, so half a
// second before 1970 gives -1 with 500000 microseconds, the same split Time uses. The input is put
// in upper case and "Z" spelled as an offset before fromisoformat sees it.
constexpr const char* kRFC3339Oracle = R"(
import sys, datetime
epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
for line in sys.stdin:
    dt = datetime.datetime.fromisoformat(line.strip().upper().replace('Z', '+00:00'))
    secs = (dt - epoch) // datetime.timedelta(seconds=1)
    print(secs, dt.microsecond, int(dt.utcoffset().total_seconds()))
)";

// Reads each input with both implementations, then writes the Time and reads it again. The inputs
// sit at the edges: fractions longer than nine digits, lower-case letters, both signs of offset,
// the first and last year, and both sides of the time_point limit.
TEST(WalltimeTest, RFC3339AgreesWithPythonAndRoundTrips) {
  const std::vector<std::string> inputs = {
      "2006-01-02T15:04:05Z",
      "2006-01-02T15:04:05.1Z",
      "2006-01-02T15:04:05.123456789+07:00",
      "2006-01-02T15:04:05.1234567891234-00:30",  // digits past the ninth are dropped
      "2024-02-29t23:59:59.000001z",
      "1969-12-31T23:59:59.5Z",  // before 1970: negative seconds, positive fraction
      "1600-03-01T00:00:00+23:59",
      "0001-01-01T00:00:00Z",
      "0001-01-01T00:00:00+01:00",  // an instant in year 0 UTC
      "2262-04-11T23:47:16.854775807Z",
      "2262-04-11T23:47:16.854775808Z",  // one past the last nanosecond time_point
      "9999-12-31T23:59:59.999999999-23:59",
  };
  const auto oracle = RunPython(kRFC3339Oracle, inputs);
  // Stops here on a mismatch, since the loop indexes `oracle` with the positions of `inputs`.
  ASSERT_EQ(oracle.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i]);
    auto t = ParseRFC3339(inputs[i]);
    ASSERT_TRUE(t) << t.error().message();
    std::istringstream want(oracle[i]);
    std::int64_t secs, micros, offset;
    want >> secs >> micros >> offset;
    EXPECT_EQ(t->UnixSeconds(), secs);
    // Python's datetime stops at microseconds, so the last three digits are not compared here; the
    // round trip below does cover them.
    EXPECT_EQ(t->Nanosecond() / 1000, micros);
    EXPECT_EQ(t->OffsetSeconds(), offset);
    // Written and read again, the same instant in the same offset.
    const std::string written = FormatRFC3339Nano(*t);
    auto back = ParseRFC3339(written);
    ASSERT_TRUE(back) << written;
    EXPECT_EQ(*back, *t);
    // Equality ignores the offset, so it needs its own check.
    EXPECT_EQ(back->OffsetSeconds(), t->OffsetSeconds());
  }
}

TEST(WalltimeTest, RFC3339Formats) {
  struct Case {
    Time t;
    std::string seconds, nano;
  };
  // The same second is printed in UTC and seven hours east, which turns 15:04:05 into 22:04:05.
  // Moving the epoch five and a half hours west lands on the day before, at 18:30. Unix(-1,
  // 999999999) is the last nanosecond before 1970.
  const Case cases[] = {
      {Time(), "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {Time::Unix(1136214245, 120000000), "2006-01-02T15:04:05Z", "2006-01-02T15:04:05.12Z"},
      {Time::Unix(1136214245, 5).In(7 * 3600), "2006-01-02T22:04:05+07:00", "2006-01-02T22:04:05.000000005+07:00"},
      {Time::Unix(0).In(-(5 * 3600 + 30 * 60)), "1969-12-31T18:30:00-05:30", "1969-12-31T18:30:00-05:30"},
      {Time::Unix(-1, 999999999), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999999999Z"},
      {Time::Unix(253402300799), "9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRFC3339(c.t), c.seconds);
    EXPECT_EQ(FormatRFC3339Nano(c.t), c.nano);
  }
}

TEST(WalltimeTest, RFC3339RefusesBadInputs) {
  struct Case {
    std::string input, error;
  };
  // The first group breaks the syntax and is stopped while scanning. The later ones scan correctly
  // and fail on a range, such as February 29 in 1900, a century year that is not a leap year. The
  // entry with second 60 is a leap second that did occur, and it is still refused.
  const Case cases[] = {
      {"", "want a date"},
      {"2006-01-02", "want \"T\""},
      {"2006-01-02 15:04:05Z", "want \"T\""},
      {"2006-1-02T15:04:05Z", "want a date"},
      {"2006-01-02T15:04Z", "want a time of day"},
      {"2006-01-02T15:04:05", "want \"Z\" or a zone offset"},
      {"2006-01-02T15:04:05.Z", "want digits after the decimal point"},
      {"2006-01-02T15:04:05+0700", "want a zone offset"},
      {"2006-01-02T15:04:05+24:00", "zone offset out of range"},
      {"2006-01-02T15:04:05+07:60", "zone offset out of range"},
      {"2006-01-02T15:04:05Z ", "extra text \" \""},
      {"2006-01-02T15:04:05ZZ", "extra text"},
      {"2016-12-31T23:59:60Z", "leap seconds"},
      {"0000-01-01T00:00:00Z", "year 0 out of range"},
      {"2006-13-01T00:00:00Z", "month 13 out of range"},
      {"2006-02-29T00:00:00Z", "day 29 out of range"},
      {"1900-02-29T00:00:00Z", "day 29 out of range"},
      {"2006-04-31T00:00:00Z", "day 31 out of range"},
      {"2006-01-02T24:00:00Z", "hour 24 out of range"},
      {"2006-01-02T15:60:00Z", "minute 60 out of range"},
      {"+2006-01-02T15:04:05Z", "want a date"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.input);
    ASSERT_FALSE(t) << c.input;
    // Every refusal must quote the input, so base::Quote has to render it as the %q of the error
    // message does.
    EXPECT_NE(t.error().message().find("walltime: cannot parse " + base::Quote(c.input)), std::string::npos)
        << t.error().message();
    EXPECT_NE(t.error().message().find(c.error), std::string::npos) << t.error().message();
  }
}

TEST(WalltimeTest, InstantsPastTheSystemClockRange) {
  auto t = ParseRFC3339("9999-12-31T23:59:59.999999999Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->UnixSeconds(), 253402300799);
  EXPECT_EQ(t->Year(), 9999);
  EXPECT_EQ(t->Weekday(), 5);  // a Friday
  EXPECT_FALSE(t->UnixNanos());
  EXPECT_FALSE(t->ToTimePoint());
  EXPECT_GT(*t, Time::FromTimePoint(base::TimePoint::max()));
  // The gap is over 3e11 seconds, or 3e20 ns, well past the 9.2e18 that a 64-bit nanosecond count
  // reaches.
  EXPECT_EQ(t->Sub(Time()), base::Duration::max());  // saturates
  EXPECT_EQ(Time().Sub(*t), base::Duration::min());
  // Carries 999999999 + 1 into the next second, which is in year 10000: the year limit applies to
  // FromCivil and not to Add.
  EXPECT_EQ(t->Add(std::chrono::nanoseconds(1)).UnixSeconds(), 253402300800);

  auto last = ParseRFC3339("2262-04-11T23:47:16.854775807Z");
  ASSERT_TRUE(last);
  ASSERT_TRUE(last->ToTimePoint());
  EXPECT_EQ(Time::FromTimePoint(*last->ToTimePoint()), *last);
  // One nanosecond past the int64 maximum, so UnixNanos overflows and there is no time_point.
  EXPECT_FALSE(last->Add(std::chrono::nanoseconds(1)).ToTimePoint());

  // The first instant a time_point holds: its whole seconds alone lie past the range.
  auto first = ParseRFC3339("1677-09-21T00:12:43.145224192Z");
  ASSERT_TRUE(first);
  // This is second -9223372037 with 145224192 ns. It exercises the step in UnixNanos that moves to
  // the next second and a negative remainder, without which the multiplication would overflow.
  EXPECT_EQ(first->UnixNanos(), std::numeric_limits<std::int64_t>::min());
  ASSERT_TRUE(first->ToTimePoint());
  EXPECT_EQ(*first->ToTimePoint(), base::TimePoint::min());
  EXPECT_FALSE(first->Add(std::chrono::nanoseconds(-1)).UnixNanos());
}

// A default Time, the parsed first instant of year 1, and the same instant shown in another zone
// must all count as zero. The Unix epoch must not.
TEST(WalltimeTest, ZeroTimeIsTheFirstInstantOfYearOne) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Year(), 1);
  EXPECT_EQ(zero.Month(), 1);
  EXPECT_EQ(zero.Day(), 1);
  EXPECT_EQ(zero.Weekday(), 1);  // a Monday
  EXPECT_EQ(zero.UnixSeconds(), -62135596800);
  auto parsed = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->IsZero());
  EXPECT_FALSE(Time::Unix(0).IsZero());
  // The same instant in another offset is still the zero instant, and equal to it.
  EXPECT_TRUE(zero.In(3600).IsZero());
  EXPECT_EQ(zero.In(3600), zero);
  // Shows that the offset is kept even though the comparison above ignores it.
  EXPECT_EQ(zero.In(3600).Hour(), 1);
}

TEST(WalltimeTest, ConversionsAndArithmetic) {
  const Time t = Time::Unix(1700000000, 1500000000);  // nanos carry into the seconds
  EXPECT_EQ(t.UnixSeconds(), 1700000001);
  EXPECT_EQ(t.Nanosecond(), 500000000);
  EXPECT_EQ(Time::Unix(10, -1).UnixSeconds(), 9);
  EXPECT_EQ(Time::Unix(10, -1).Nanosecond(), 999999999);
  // 500 ms less 600 ms is -100 ms, so Add borrows a second: 900 ms of second 1700000000.
  EXPECT_EQ(t.Add(std::chrono::milliseconds(-600)).Nanosecond(), 900000000);
  EXPECT_EQ(t.Add(std::chrono::milliseconds(-600)).UnixSeconds(), 1700000000);
  EXPECT_EQ(t.Sub(Time::Unix(1700000000)), std::chrono::milliseconds(1500));
  EXPECT_LT(Time::Unix(1), Time::Unix(1, 1));

  // A clock reading one nanosecond before 1970, where rounding toward zero would give second 0 and
  // a negative remainder.
  base::FakeClock clock(base::TimePoint(std::chrono::nanoseconds(-1)));
  const Time now = Now(clock);
  EXPECT_EQ(now.UnixSeconds(), -1);
  EXPECT_EQ(now.Nanosecond(), 999999999);
  EXPECT_EQ(*now.ToTimePoint(), clock.Now());

  auto civil = Time::FromCivil(2006, 1, 2, 15, 4, 5, 7, -7 * 3600);
  ASSERT_TRUE(civil);
  EXPECT_EQ(FormatRFC3339Nano(*civil), "2006-01-02T15:04:05.000000007-07:00");
  // 15:04:05 at seven hours west of UTC is 22:04:05 in UTC.
  EXPECT_EQ(civil->UTC().Hour(), 22);
  // An offset must be strictly less than a day, so exactly 86400 is the first refused value.
  EXPECT_FALSE(Time::FromCivil(2006, 1, 2, 15, 4, 5, 0, 86400));
}

// The asctime form names no zone, so Python returns a datetime without one. It is set to UTC
// before the subtraction, because Python refuses to subtract naive and aware datetimes.
constexpr const char* kHTTPDateOracle = R"(
import sys, email.utils, datetime
epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
for line in sys.stdin:
    dt = email.utils.parsedate_to_datetime(line.rstrip('\n'))
    if dt.tzinfo is None:
        dt = dt.replace(tzinfo=datetime.timezone.utc)
    print((dt - epoch) // datetime.timedelta(seconds=1))
)";

TEST(WalltimeTest, HTTPDateFormsAgreeWithPython) {
  // Covers the three forms and both sides of the two-digit year rule: 94 and 99 become 1994 and
  // 1999, while 00 and 68 become 2000 and 2068. The Tuesday given for 12 January 2068 is really a
  // Thursday; it passes because the parser does not compare the day name with the date.
  const std::vector<std::string> inputs = {
      "Sun, 06 Nov 1994 08:49:37 GMT",  "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
      "Thu, 01 Jan 1970 00:00:00 GMT",  "Wed, 31 Dec 1969 23:59:59 GMT",  "Friday, 31-Dec-99 23:59:59 GMT",
      "Saturday, 01-Jan-00 00:00:00 GMT", "Tuesday, 12-Jan-68 00:00:00 GMT", "Fri Dec 31 23:59:59 9999",
      "Thu Feb 29 12:00:00 2024",       "Fri, 31 Dec 9999 23:59:59 GMT",
  };
  const auto oracle = RunPython(kHTTPDateOracle, inputs);
  ASSERT_EQ(oracle.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i]);
    auto t = ParseHTTPDate(inputs[i]);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->UnixSeconds(), std::stoll(oracle[i]));
    EXPECT_EQ(t->OffsetSeconds(), 0);
  }
}

TEST(WalltimeTest, HTTPDateFormatAgreesWithPython) {
  // Besides the epoch and the second before it, these include the leap day 2000-02-29 (951782400),
  // the start of 2100 (4102444800), and the first and last years, where year 1 must be padded to
  // "0001".
  const std::vector<std::int64_t> instants = {0, -1, 784111777, 951782400, 4102444800, 253402300799,
                                              -62135596800};
  std::vector<std::string> lines;
  for (auto s : instants) lines.push_back(std::to_string(s));
  const auto oracle = RunPython(
      "import sys, email.utils\n"
      "for line in sys.stdin:\n"
      "    print(email.utils.formatdate(int(line), usegmt=True))\n",
      lines);
  ASSERT_EQ(oracle.size(), instants.size());
  for (std::size_t i = 0; i < instants.size(); ++i) {
    // The 999 ns must not show in the text, so the value read back is compared by its seconds
    // alone.
    const Time t = Time::Unix(instants[i], 999);
    EXPECT_EQ(FormatHTTPDate(t), oracle[i]);
    EXPECT_EQ(FormatHTTPDate(t.In(-3600)), oracle[i]);  // always written in GMT
    auto back = ParseHTTPDate(oracle[i]);
    ASSERT_TRUE(back) << oracle[i];
    EXPECT_EQ(back->UnixSeconds(), instants[i]);
  }
}

TEST(WalltimeTest, HTTPDateRefusesBadInputs) {
  // Most entries differ from a valid date in one detail. A long day name commits the parser to the
  // RFC 850 form, so "Sunday, 06 Nov 1994" fails. In the asctime form a one-digit day needs an
  // extra blank, so "Nov 6" fails too. February 31, second 60, hour 25 and year 0000 have the
  // right shape and are refused by value.
  const char* inputs[] = {
      "",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sun,06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 GMT ",
      "Sun, 06 Nvm 1994 08:49:37 GMT",
      "Sunday, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06-Nov-94 08:49:37 GMT",
      "Sun Nov 6 08:49:37 1994",
      "Sun Nov  6 08:49:37 1994 GMT",
      "Sun, 31 Feb 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:60 GMT",
      "Sun, 06 Nov 1994 25:49:37 GMT",
      "Sun, 06 Nov 0000 08:49:37 GMT",
      "1994-11-06T08:49:37Z",
  };
  for (const char* input : inputs) {
    auto t = ParseHTTPDate(input);
    ASSERT_FALSE(t) << input;
    // Checks the quoted input and the kind of date, not the reason, which differs between shape
    // and range failures.
    EXPECT_NE(t.error().message().find("walltime: cannot parse " + base::Quote(input) + " as an HTTP date"),
              std::string::npos)
        << t.error().message();
  }
}

}  // namespace
}  // namespace cloud::platform::walltime
