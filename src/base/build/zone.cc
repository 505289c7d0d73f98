// A reader of zoneinfo (TZif) data: the UTC offset in force at a time, from the transitions.
#include <chrono>
#include <cstdio>

#include "base/build/build.h"
#include "base/format.h"

namespace base::build {
namespace {

// Reads n bytes, highest first; the caller has checked that they lie within b.
std::uint64_t BigEndian(ByteView b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
  return v;
}

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

Result<std::string> FormatInZone(TimePoint t, ByteView tzif) {
  const Error bad("tzif: malformed zone data");
  std::size_t at = 0;
  // Reads the six counts of the header at `at` and moves `at` past its 44 bytes. Returns false,
  // with `at` unmoved, when too few bytes are left or the magic is wrong.
  auto header = [&](std::size_t& timecnt, std::size_t& typecnt, std::size_t& charcnt, std::size_t& leapcnt,
                    std::size_t& isstdcnt, std::size_t& isutcnt) {
    if (tzif.size() - at < 44 || BigEndian(tzif, at, 4) != 0x545a6966) return false;  // "TZif"
    isutcnt = BigEndian(tzif, at + 20, 4);
    isstdcnt = BigEndian(tzif, at + 24, 4);
    leapcnt = BigEndian(tzif, at + 28, 4);
    timecnt = BigEndian(tzif, at + 32, 4);
    typecnt = BigEndian(tzif, at + 36, 4);
    charcnt = BigEndian(tzif, at + 40, 4);
    at += 44;
    return true;
  };
  std::size_t timecnt, typecnt, charcnt, leapcnt, isstdcnt, isutcnt;
  if (!header(timecnt, typecnt, charcnt, leapcnt, isstdcnt, isutcnt)) return Fail(bad);
  std::size_t time_size = 4;
  const char version = static_cast<char>(tzif[4]);
  if (version >= '2') {
    // Skip the 32-bit block; the 64-bit one follows with a header of its own.
    const std::uint64_t skip =
        timecnt * 5ull + typecnt * 6ull + charcnt + leapcnt * 8ull + isstdcnt + isutcnt;
    // Each count has at most 32 bits, so the 64-bit sum cannot wrap, and this check keeps `at`
    // within the data for the second header.
    if (skip > tzif.size() - at) return Fail(bad);
    at += skip;
    if (!header(timecnt, typecnt, charcnt, leapcnt, isstdcnt, isutcnt)) return Fail(bad);
    time_size = 8;
  }
  // Covers just what is read below: the times, one type index per time, and the 6-byte type
  // records.
  const std::uint64_t need = timecnt * (time_size + 1) + typecnt * 6ull;
  if (typecnt == 0 || need > tzif.size() - at) return Fail(bad);
  const std::int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // A time before the first transition uses type 0.
  std::size_t type = 0;
  for (std::size_t i = 0; i < timecnt; ++i) {
    std::uint64_t raw = BigEndian(tzif, at + i * time_size, time_size);
    // The cast to 32 bits first restores the sign, so that times before 1970 in the older layout
    // stay negative.
    std::int64_t when = time_size == 8 ? static_cast<std::int64_t>(raw) : static_cast<std::int32_t>(raw);
    // The times are in ascending order, so the last one not after secs decides the type.
    if (when > secs) break;
    type = tzif[at + timecnt * time_size + i];
  }
  // The index is a byte from the data and must be checked before it picks a record.
  if (type >= typecnt) return Fail(bad);
  const std::size_t types = at + timecnt * (time_size + 1);
  // A type record starts with its offset from UTC in seconds, negative to the west.
  const std::int32_t offset = static_cast<std::int32_t>(BigEndian(tzif, types + type * 6, 4));

  return FormatWithOffset(t, offset);
}

std::string FormatWithOffset(TimePoint t, std::int64_t utc_offset) {
  using namespace std::chrono;
  const std::int64_t secs = duration_cast<seconds>(t.time_since_epoch()).count();
  const sys_seconds local{seconds(secs + utc_offset)};
  // floor rounds down before 1970 too: time 0 at offset -28800 gives Dec 31 1969, with 16:00 left
  // for the clock, where truncation would give Jan 1 and a negative clock.
  const auto day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{local - day};
  // Taken without the sign, which is printed apart: -28800 becomes 480 minutes and then "-0800".
  // Odd seconds of an offset are dropped from this text, though not from the clock.
  const int off_min = static_cast<int>((utc_offset < 0 ? -utc_offset : utc_offset) / 60);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %2u %04d %02d:%02d:%02d %c%02d%02d",
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<unsigned>(date.day()),
                static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
                utc_offset < 0 ? '-' : '+', off_min / 60, off_min % 60);
  return std::string(buf);
}

}  // namespace base::build
