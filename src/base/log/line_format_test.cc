/*
 * Compares AppendHeader and FinishLine with exact expected texts, case by case from two tables.
 * Times are fixed values rather than clock readings, so the results do not depend on when or in
 * which zone the test runs.
 */
#include "base/log/line_format.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/log/dispatch.h"

namespace base {
namespace {

using namespace std::chrono;
using log::Meta;
using log::Severity;

// 2026-03-04 05:06:07 UTC.
const TimePoint kWhen = sys_days{year{2026} / 3 / 4} + hours(5) + minutes(6) + seconds(7);

Meta MakeMeta(Severity severity, TimePoint time, seconds offset, std::int64_t thread, std::string_view file,
              std::int64_t line) {
  Meta m;
  m.severity = severity;
  m.time = time;
  m.utc_offset = offset;
  m.thread = thread;
  m.file = file;
  m.line = line;
  return m;
}

// The cases cover cut-off nanoseconds (89.999 µs prints as 000089), offsets that change the hour
// or the date (05:06 less six hours is 23:06 the day before), and a one-second offset that carries
// 31 December into 1 January. A nine-digit thread id widens its column instead of losing digits.
TEST(LineFormatTest, HeaderLayout) {
  struct Case {
    Meta meta;
    std::string want;
  } cases[] = {
      {MakeMeta(Severity::kInfo, kWhen + microseconds(89) + nanoseconds(999), seconds(0), 42, "src/base/log/x.cc", 12),
       "I0304 05:06:07.000089      42 x.cc:12] "},
      {MakeMeta(Severity::kWarning, kWhen + milliseconds(123), hours(2), 1234567, "y.h", 1),
       "W0304 07:06:07.123000 1234567 y.h:1] "},
      {MakeMeta(Severity::kError, kWhen, -hours(6), 123456789, "a/b/c.cc", 99999),
       "E0303 23:06:07.000000 123456789 c.cc:99999] "},
      {MakeMeta(Severity::kFatal, sys_days{year{2025} / 12 / 31} + hours(23) + minutes(59) + seconds(59) + microseconds(999999),
                seconds(1), 7, "???", 1),
       "F0101 00:00:00.999999       7 ???:1] "},
  };
  for (const Case& c : cases) {
    std::string out;
    log::AppendHeader(c.meta, out);
    EXPECT_EQ(out, c.want);
  }
}

// The limit leaves out the final break, so the longest result is 15,000 bytes. In the 'h' case
// byte 14999 is the character's fourth, and the cut backs up to 14996, where it starts.
TEST(LineFormatTest, CutsAtTheLimitAndEndsInOneLineBreak) {
  struct Case {
    std::string line;
    std::string want;
  } cases[] = {
      {"short", "short\n"},
      {"ends in a break\n", "ends in a break\n"},
      {"two\nlines", "two\nlines\n"},
      {"", "\n"},
      {std::string(20000, 'a'), std::string(14999, 'a') + "\n"},
      {std::string(14999, 'b'), std::string(14999, 'b') + "\n"},
      {std::string(14998, 'c') + "\n", std::string(14998, 'c') + "\n"},
      // A break that falls beyond the cut is cut away and added again.
      {std::string(15000, 'd') + "\n", std::string(14999, 'd') + "\n"},
      // A two-byte character split by the cut is dropped whole; one that ends on it is kept.
      {std::string(14998, 'e') + "\xc3\xa9" + "tail", std::string(14998, 'e') + "\n"},
      {std::string(14997, 'f') + "\xc3\xa9" + "tail", std::string(14997, 'f') + "\xc3\xa9\n"},
      // A four-byte character split after its first byte backs up one byte; after its third, three.
      {std::string(14998, 'g') + "\xf0\x9f\x98\x80", std::string(14998, 'g') + "\n"},
      {std::string(14996, 'h') + "\xf0\x9f\x98\x80", std::string(14996, 'h') + "\n"},
  };
  for (const Case& c : cases) {
    // FinishLine edits in place and the cases are const, so each works on a copy.
    std::string line = c.line;
    log::FinishLine(line);
    // A wrong length shows as two short numbers beside the very long texts.
    EXPECT_EQ(line.size(), c.want.size());
    EXPECT_EQ(line, c.want);
  }
}

}  // namespace
}  // namespace base
