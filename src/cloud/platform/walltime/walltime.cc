/*
 * Turns wall-clock instants into civil fields and text, and back. The two parsers walk their input
 * with a Scanner and hand the fields to Time::FromCivil, which checks the ranges and subtracts the
 * zone offset; the formatters and the field getters go the other way through CivilFromLocal. Two
 * epochs meet here: a Time counts seconds from year 1, while DaysFromCivil and the Unix functions
 * count from 1970, with kUnixEpochDay and kUnixToInternal as the bridge. Time::Unix and Time::Add
 * saturate the seconds and keep the nanoseconds in [0, 1e9), which the comparisons in the header
 * depend on.
 */
#include "cloud/platform/walltime/walltime.h"

#include <array>
#include <limits>

#include "base/format.h"

namespace cloud::platform::walltime {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Seconds from 0001-01-01T00:00:00Z to 1970-01-01T00:00:00Z.
constexpr std::int64_t kUnixToInternal = 62135596800;
// Days from 0001-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochDay = 719162;
constexpr std::int64_t kNanosPerSecond = 1000000000;

// Indexed by Civil::weekday, so Sunday must stay first.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// Indexed by month - 1. ParseHTTPDate adds 1 to the index it finds, so the order carries the
// meaning.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `month` must already be 1 to 12, because it indexes the table unchecked; FromCivil tests the
// month before it calls this.
int DaysIn(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // The year is counted from March, so that a leap day falls at its end and shifts no later month.
  // January and February belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is moved down by 399 first to land in the
  // 400-year era that contains it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the March-based year. The months from March repeat a 153-day pattern of five (31, 30,
  // 31, 30, 31), which the integer division reproduces: April 1 has index 1, giving (153 + 2) / 5
  // = 31 days after March 1.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01. For 1970-01-01
  // the year is 1969, era 4, yoe 369 and doy 306, so doe is 135080 and 584388 + 135080 - 719468 =
  // 0.
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  // `month` and `day` start at 1; `weekday` runs from 0 for Sunday to 6 for Saturday.
  int month, day, hour, minute, second, weekday;
};

// Division rounded down, where `/` rounds toward zero. FloorDiv(-1, 86400) is -1 and not 0, so the
// remainder the callers derive from it stays non-negative for times before the epoch.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The civil fields of local seconds since 0001-01-01T00:00:00.
Civil CivilFromLocal(std::int64_t local) {
  const std::int64_t day_number = FloorDiv(local, kSecondsPerDay);  // days since 0001-01-01
  // In [0, 86400) even before year 1, because the day was rounded down: local -1 gives day -1 and
  // second 86399, which is 23:59:59.
  const std::int64_t secs = local - day_number * kSecondsPerDay;
  // H. Hinnant's civil_from_days, on days since 1970-01-01.
  const std::int64_t z = day_number - kUnixEpochDay + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365, so yoe stays within 0 to 399. On the last day
  // of an era, doe 146096, the sum is 146096 - 100 + 4 - 1 = 145999 and yoe 399; without the last
  // term it would be 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The inverse of the 153-day formula, with March as 0. For doy 31, mp is 157 / 153 = 1 and the
  // day is 31 - 31 + 1 = 1, so April 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  Civil c;
  // January and February end the March-based year, so they take the next calendar year. Day number
  // 0 has z 306, yoe 0 and mp 10, which comes out as January 1 of year 0 + 1.
  c.year = yoe + era * 400 + (m <= 2);
  c.month = m;
  c.day = d;
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  // 0001-01-01 was a Monday.
  c.weekday = static_cast<int>(((day_number + 1) % 7 + 7) % 7);
  return c;
}

// Needed for Time::Year: the int64 second range spans some 292 billion years either way, far more
// than an int holds.
int ClampToInt(std::int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    // Two numbers overflow together only when they have the same sign, so the sign of `b` alone
    // tells which end was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

// Pads with zeros to at least `width` digits and never cuts a longer number. The sign does not
// count toward the width: -5 at width 4 becomes "-0005".
void AppendDigits(std::string& out, std::int64_t v, int width) {
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

std::string FormatRFC3339Impl(const Time& t, bool with_fraction) {
  // CivilFromLocal wants local seconds since year 1, so the Unix count is moved back to that epoch
  // and the zone offset added.
  const Civil c = CivilFromLocal(SaturatingAdd(SaturatingAdd(t.UnixSeconds(), kUnixToInternal), t.OffsetSeconds()));
  std::string out;
  // The longest text with a four-digit year and nine fraction digits has 35 characters.
  out.reserve(36);
  AppendDigits(out, c.year, 4);
  out.push_back('-');
  AppendDigits(out, c.month, 2);
  out.push_back('-');
  AppendDigits(out, c.day, 2);
  out.push_back('T');
  AppendDigits(out, c.hour, 2);
  out.push_back(':');
  AppendDigits(out, c.minute, 2);
  out.push_back(':');
  AppendDigits(out, c.second, 2);
  if (with_fraction && t.Nanosecond() != 0) {
    std::string frac;
    // The nine-digit padding keeps the place value: 5 ns is "000000005", and 120000000 ns shrinks
    // to "12" once the trailing zeros go. The test for zero nanoseconds above guarantees a
    // non-zero digit, so the trimming stops before the string is empty.
    AppendDigits(frac, t.Nanosecond(), 9);
    while (frac.back() == '0') frac.pop_back();
    out.push_back('.');
    out += frac;
  }
  const int offset = t.OffsetSeconds();
  if (offset == 0) {
    out.push_back('Z');
  } else {
    // The sign is written separately from the magnitude, so an offset of -1800 keeps its minus
    // sign although its hour part is 0.
    const int abs = offset < 0 ? -offset : offset;
    out.push_back(offset < 0 ? '-' : '+');
    AppendDigits(out, abs / 3600, 2);
    out.push_back(':');
    AppendDigits(out, abs / 60 % 60, 2);
  }
  return out;
}

// A cursor over the text being parsed; each reader returns false without moving on a mismatch.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  bool Done() const { return pos_ == text_.size(); }
  std::string_view Rest() const { return text_.substr(pos_); }
  // Exactly `n` decimal digits.
  bool Digits(int n, int& out) {
    // pos_ never exceeds the size of the text, so this subtraction cannot wrap around.
    if (text_.size() - pos_ < static_cast<std::size_t>(n)) return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
      const char ch = text_[pos_ + i];
      if (ch < '0' || ch > '9') return false;
      v = v * 10 + (ch - '0');
    }
    // The position and `out` change only after all `n` characters have proved to be digits.
    pos_ += n;
    out = v;
    return true;
  }
  bool Char(char want) {
    if (pos_ < text_.size() && text_[pos_] == want) {
      ++pos_;
      return true;
    }
    return false;
  }
  // One of `a` or `b`.
  bool CharOf(char a, char b) { return Char(a) || Char(b); }
  bool Word(std::string_view w) {
    // substr shortens its result near the end of the text, so a word longer than what is left just
    // compares unequal.
    if (text_.substr(pos_, w.size()) == w) {
      pos_ += w.size();
      return true;
    }
    return false;
  }
  // The index of the first entry of `words` that the text continues with, or -1.
  template <std::size_t N>
  int OneOf(const std::array<std::string_view, N>& words) {
    // The first match wins, so a table must not hold an entry that is a prefix of a later one.
    for (std::size_t i = 0; i < N; ++i) {
      if (Word(words[i])) return static_cast<int>(i);
    }
    return -1;
  }
  // The '\0' returned at the end is neither a digit nor a sign, so callers can test the result
  // without calling Done first.
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

 private:
  // A view and not a copy: the parsed text must outlive the Scanner.
  std::string_view text_;
  std::size_t pos_ = 0;
};

base::Error RFC3339Error(std::string_view text, std::string_view why) {
  return base::Errorf("walltime: cannot parse %q as an RFC 3339 time: %s", text, why);
}

base::Error HTTPDateError(std::string_view text, std::string_view why) {
  return base::Errorf("walltime: cannot parse %q as an HTTP date: %s", text, why);
}

// Reads "hh:mm:ss" into the fields; false on a mismatch.
bool ReadClock(Scanner& s, int& hour, int& minute, int& second) {
  // Checks the shape alone, so 99:99:99 passes; the ranges are left to FromCivil.
  return s.Digits(2, hour) && s.Char(':') && s.Digits(2, minute) && s.Char(':') && s.Digits(2, second);
}

}  // namespace

Time Time::Unix(std::int64_t seconds, std::int64_t nanos) {
  if (nanos < 0 || nanos >= kNanosPerSecond) {
    // Division truncates toward zero, so a negative count may leave a negative remainder, which
    // then borrows one second. Unix(10, -1) has carry 0 and remainder -1, and becomes 9 seconds
    // and 999999999 ns.
    std::int64_t carry = nanos / kNanosPerSecond;
    nanos -= carry * kNanosPerSecond;
    if (nanos < 0) {
      nanos += kNanosPerSecond;
      --carry;
    }
    seconds = SaturatingAdd(seconds, carry);
  }
  Time t;
  t.seconds_ = SaturatingAdd(seconds, kUnixToInternal);
  t.nanos_ = static_cast<std::int32_t>(nanos);
  return t;
}

Time Time::FromTimePoint(base::TimePoint tp) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  // Rounding down keeps the remainder non-negative before 1970: -1 ns is second -1 with 999999999
  // ns.
  return Unix(FloorDiv(ns, kNanosPerSecond), ns - FloorDiv(ns, kNanosPerSecond) * kNanosPerSecond);
}

base::Result<Time> Time::FromCivil(int year, int month, int day, int hour, int minute, int second, int nanos,
                                   int offset_seconds) {
  if (year < 1 || year > 9999) return base::Fail(base::Errorf("walltime: year %d out of range", year));
  if (month < 1 || month > 12) return base::Fail(base::Errorf("walltime: month %d out of range", month));
  // Must come after the month check, since DaysIn uses the month as an index.
  if (day < 1 || day > DaysIn(year, month)) return base::Fail(base::Errorf("walltime: day %d out of range", day));
  if (hour < 0 || hour > 23) return base::Fail(base::Errorf("walltime: hour %d out of range", hour));
  if (minute < 0 || minute > 59) return base::Fail(base::Errorf("walltime: minute %d out of range", minute));
  if (second < 0 || second > 59) return base::Fail(base::Errorf("walltime: second %d out of range", second));
  if (nanos < 0 || nanos >= kNanosPerSecond) {
    return base::Fail(base::Errorf("walltime: nanosecond %d out of range", nanos));
  }
  if (offset_seconds <= -kSecondsPerDay || offset_seconds >= kSecondsPerDay) {
    return base::Fail(base::Errorf("walltime: zone offset %d out of range", offset_seconds));
  }
  const std::int64_t local =
      (DaysFromCivil(year, month, day) + kUnixEpochDay) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  Time t;
  // A zone east of UTC reaches a local time earlier, so its offset is subtracted. The result may
  // be negative: 0001-01-01T00:00:00+01:00 is stored as -3600.
  t.seconds_ = local - offset_seconds;
  t.nanos_ = nanos;
  t.offset_ = offset_seconds;
  return t;
}

std::int64_t Time::UnixSeconds() const {
  // seconds_ - kUnixToInternal, saturating at the low end.
  if (seconds_ < std::numeric_limits<std::int64_t>::min() + kUnixToInternal) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return seconds_ - kUnixToInternal;
}

std::optional<std::int64_t> Time::UnixNanos() const {
  std::int64_t seconds = UnixSeconds();
  std::int64_t nanos = nanos_;
  // Before 1970 the count is the next second's less the rest of this one, so that the earliest
  // counts, whose whole seconds alone would not fit, come out.
  if (seconds < 0 && nanos > 0) {
    ++seconds;
    // The first count that fits is second -9223372037 plus 145224192 ns. Multiplying that second
    // by 1e9 would overflow, whereas -9223372036 s with -854775808 ns gives exactly the int64
    // minimum.
    nanos -= kNanosPerSecond;
  }
  std::int64_t ns;
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &ns)) return std::nullopt;
  if (__builtin_add_overflow(ns, nanos, &ns)) return std::nullopt;
  return ns;
}

std::optional<base::TimePoint> Time::ToTimePoint() const {
  const auto ns = UnixNanos();
  if (!ns) return std::nullopt;
  return base::TimePoint(std::chrono::duration_cast<base::TimePoint::duration>(std::chrono::nanoseconds(*ns)));
}

Time Time::In(int offset_seconds) const {
  Time t = *this;
  // Only the offset changes, so the result equals the original, while the civil fields and the RFC
  // 3339 text follow the new zone.
  t.offset_ = offset_seconds;
  return t;
}

// Each getter adds the offset and repeats the whole conversion; nothing is cached.
int Time::Year() const { return ClampToInt(CivilFromLocal(SaturatingAdd(seconds_, offset_)).year); }
int Time::Month() const { return CivilFromLocal(SaturatingAdd(seconds_, offset_)).month; }
int Time::Day() const { return CivilFromLocal(SaturatingAdd(seconds_, offset_)).day; }
int Time::Hour() const { return CivilFromLocal(SaturatingAdd(seconds_, offset_)).hour; }
int Time::Minute() const { return CivilFromLocal(SaturatingAdd(seconds_, offset_)).minute; }
int Time::Second() const { return CivilFromLocal(SaturatingAdd(seconds_, offset_)).second; }
int Time::Weekday() const { return CivilFromLocal(SaturatingAdd(seconds_, offset_)).weekday; }

Time Time::Add(base::Duration d) const {
  const std::int64_t ns = d.count();
  std::int64_t secs = ns / kNanosPerSecond;
  // nanos_ is in [0, 1e9) and the remainder has the sign of `d`, so the sum lies between -1e9 and
  // 2e9 and one carry or borrow is enough. With 500 ms stored, adding -600 ms gives -100 ms, which
  // becomes 900 ms of the second before.
  std::int64_t nanos = nanos_ + ns % kNanosPerSecond;
  if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    ++secs;
  } else if (nanos < 0) {
    nanos += kNanosPerSecond;
    --secs;
  }
  Time t = *this;
  t.seconds_ = SaturatingAdd(seconds_, secs);
  t.nanos_ = static_cast<std::int32_t>(nanos);
  return t;
}

base::Duration Time::Sub(const Time& other) const {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t secs;
  if (__builtin_sub_overflow(seconds_, other.seconds_, &secs)) {
    // The difference does not fit, so its sign has to come from comparing the operands.
    return base::Duration(seconds_ > other.seconds_ ? kMax : kMin);
  }
  std::int64_t ns;
  if (__builtin_mul_overflow(secs, kNanosPerSecond, &ns) ||
      __builtin_add_overflow(ns, static_cast<std::int64_t>(nanos_) - other.nanos_, &ns)) {
    return base::Duration(secs > 0 ? kMax : kMin);
  }
  return base::Duration(ns);
}

Time Now(const base::Clock& clock) { return Time::FromTimePoint(clock.Now()); }

base::Result<Time> ParseRFC3339(std::string_view text) {
  Scanner s(text);
  int year, month, day, hour, minute, second;
  if (!(s.Digits(4, year) && s.Char('-') && s.Digits(2, month) && s.Char('-') && s.Digits(2, day))) {
    return base::Fail(RFC3339Error(text, "want a date of the form YYYY-MM-DD"));
  }
  if (!s.CharOf('T', 't')) return base::Fail(RFC3339Error(text, "want \"T\" between date and time"));
  if (!ReadClock(s, hour, minute, second)) {
    return base::Fail(RFC3339Error(text, "want a time of day of the form hh:mm:ss"));
  }
  int nanos = 0;
  if (s.Char('.')) {
    int digits = 0;
    while (s.Peek() >= '0' && s.Peek() <= '9') {
      int d;
      s.Digits(1, d);
      // Digits past the ninth are read but dropped, so the value is cut off and not rounded.
      if (digits < 9) nanos = nanos * 10 + d;
      ++digits;
    }
    if (digits == 0) return base::Fail(RFC3339Error(text, "want digits after the decimal point"));
    // Scales a short fraction up to nanoseconds: ".12" gives 12 after two digits, and seven more
    // factors of ten make it 120000000.
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  int offset = 0;
  if (s.CharOf('Z', 'z')) {
    offset = 0;
  } else if (s.Peek() == '+' || s.Peek() == '-') {
    // The sign is kept apart from the hours, because "-00:30" has an hour of 0 that could not
    // carry it.
    const bool negative = s.Peek() == '-';
    s.Char(s.Peek());
    int oh, om;
    if (!(s.Digits(2, oh) && s.Char(':') && s.Digits(2, om))) {
      return base::Fail(RFC3339Error(text, "want a zone offset of the form ±hh:mm"));
    }
    if (oh > 23 || om > 59) return base::Fail(RFC3339Error(text, "zone offset out of range"));
    offset = (oh * 3600 + om * 60) * (negative ? -1 : 1);
  } else {
    return base::Fail(RFC3339Error(text, "want \"Z\" or a zone offset"));
  }
  if (!s.Done()) return base::Fail(RFC3339Error(text, base::Sprintf("extra text %q", s.Rest())));
  // FromCivil would refuse second 60 as well; testing it here gives a more exact message.
  if (second == 60) return base::Fail(RFC3339Error(text, "leap seconds are not supported"));
  auto t = Time::FromCivil(year, month, day, hour, minute, second, nanos, offset);
  // FromCivil starts its messages with "walltime: ", and RFC3339Error adds that again, so the
  // first one is cut off. A message there without the prefix would lose its opening characters
  // here.
  if (!t) return base::Fail(RFC3339Error(text, t.error().message().substr(std::string_view("walltime: ").size())));
  return t;
}

std::string FormatRFC3339(const Time& t) { return FormatRFC3339Impl(t, false); }
std::string FormatRFC3339Nano(const Time& t) { return FormatRFC3339Impl(t, true); }

base::Result<Time> ParseHTTPDate(std::string_view text) {
  Scanner s(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool parsed = false;
  // The day name decides the form: a short name and a comma is IMF-fixdate, a long name and a
  // comma the RFC 850 form, a short name and a blank the asctime form.
  if (const int wd = s.OneOf(kLongDays); wd >= 0 && s.Char(',')) {
    int yy;
    // OneOf returns -1 for an unknown month, which the + 1 turns into 0, so the test for > 0 ends
    // the chain.
    if (s.Char(' ') && s.Digits(2, day) && s.Char('-') && (month = s.OneOf(kMonths) + 1) > 0 && s.Char('-') &&
        s.Digits(2, yy) && s.Char(' ') && ReadClock(s, hour, minute, second) && s.Word(" GMT") && s.Done()) {
      year = yy >= 69 ? 1900 + yy : 2000 + yy;
      parsed = true;
    }
  } else {
    // The attempt above may have consumed a long name that no comma followed, so the scan starts
    // over.
    s = Scanner(text);
    if (s.OneOf(kShortDays) >= 0) {
      if (s.Char(',')) {
        parsed = s.Char(' ') && s.Digits(2, day) && s.Char(' ') && (month = s.OneOf(kMonths) + 1) > 0 &&
                 s.Char(' ') && s.Digits(4, year) && s.Char(' ') && ReadClock(s, hour, minute, second) &&
                 s.Word(" GMT") && s.Done();
      } else if (s.Char(' ')) {
        // asctime: the day of the month is two digits or a blank and one digit.
        parsed = (month = s.OneOf(kMonths) + 1) > 0 && s.Char(' ') &&
                 (s.Char(' ') ? s.Digits(1, day) : s.Digits(2, day)) && s.Char(' ') &&
                 ReadClock(s, hour, minute, second) && s.Char(' ') && s.Digits(4, year) && s.Done();
      }
    }
  }
  if (!parsed) {
    return base::Fail(HTTPDateError(text, "want the IMF-fixdate, RFC 850 or asctime form"));
  }
  if (second == 60) return base::Fail(HTTPDateError(text, "leap seconds are not supported"));
  auto t = Time::FromCivil(year, month, day, hour, minute, second);
  if (!t) return base::Fail(HTTPDateError(text, t.error().message().substr(std::string_view("walltime: ").size())));
  return t;
}

std::string FormatHTTPDate(const Time& t) {
  // The zone offset is left out on purpose, as the text names GMT. Fractions of a second are
  // dropped.
  const Civil c = CivilFromLocal(SaturatingAdd(t.UnixSeconds(), kUnixToInternal));
  std::string out;
  out.reserve(29);
  out += kShortDays[c.weekday];
  out += ", ";
  AppendDigits(out, c.day, 2);
  out.push_back(' ');
  out += kMonths[c.month - 1];
  out.push_back(' ');
  AppendDigits(out, c.year, 4);
  out.push_back(' ');
  AppendDigits(out, c.hour, 2);
  out.push_back(':');
  AppendDigits(out, c.minute, 2);
  out.push_back(':');
  AppendDigits(out, c.second, 2);
  out += " GMT";
  return out;
}

}  // namespace cloud::platform::walltime
