/*
 * Writes the fixed text around a message straight into the caller's string. AppendHeader shifts
 * the entry's time into its own zone, splits it into date and time of day, and adds the fields
 * through two small digit writers. FinishLine then works on the completed line, cutting it before
 * it adds the break.
 */
#include "base/log/line_format.h"

#include <chrono>

namespace base::log {
namespace {

// Keeps the last two digits: 7 gives "07" and 123 gives "23".
void TwoDigits(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

// `v` in decimal, right-aligned in `width` columns padded with `pad`.
void Digits(std::string& out, std::uint64_t v, std::size_t width, char pad) {
  // The largest 64-bit value has 20 digits. They are stored last digit first and copied out
  // backwards.
  char buf[24];
  std::size_t n = 0;
  // Runs at least once, so zero prints as "0".
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (std::size_t i = n; i < width; ++i) out += pad;
  while (n > 0) out += buf[--n];
}

constexpr char kLetters[] = "IWEF";

}  // namespace

void AppendHeader(const Meta& meta, std::string& out) {
  using namespace std::chrono;
  const int sev = static_cast<int>(meta.severity);
  out += sev >= 0 && sev < kNumSeverities ? kLetters[sev] : '?';
  const auto local = meta.time + meta.utc_offset;
  // Rounds down even before 1970, so the time of day is never negative.
  const auto day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> clock{duration_cast<nanoseconds>(local - day)};
  TwoDigits(out, static_cast<unsigned>(date.month()));
  TwoDigits(out, static_cast<unsigned>(date.day()));
  out += ' ';
  TwoDigits(out, static_cast<unsigned>(clock.hours().count()));
  out += ':';
  TwoDigits(out, static_cast<unsigned>(clock.minutes().count()));
  out += ':';
  TwoDigits(out, static_cast<unsigned>(clock.seconds().count()));
  out += '.';
  // Cuts rather than rounds: 89,999 ns gives 000089.
  Digits(out, static_cast<std::uint64_t>(clock.subseconds().count() / 1000), 6, '0');
  out += ' ';
  if (meta.thread < 0) {
    // The sign takes one of the seven columns.
    out += '-';
    Digits(out, static_cast<std::uint64_t>(-meta.thread), 6, ' ');
  } else {
    Digits(out, static_cast<std::uint64_t>(meta.thread), 7, ' ');
  }
  out += ' ';
  std::string_view file = meta.file;
  // Without a slash, npos + 1 wraps to 0 and the whole name stays.
  out += file.substr(file.rfind('/') + 1);
  out += ':';
  if (meta.line < 0) {
    out += '-';
    Digits(out, static_cast<std::uint64_t>(-meta.line), 0, ' ');
  } else {
    Digits(out, static_cast<std::uint64_t>(meta.line), 0, ' ');
  }
  out += "] ";
}

bool FinishLine(std::string& line) {
  if (line.size() > kMaxLineBytes) {
    // line[cut] is the first byte dropped; a continuation byte there means the cut splits a
    // character.
    std::size_t cut = kMaxLineBytes;
    while (cut > kMaxLineBytes - 3 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  if (!line.empty() && line.back() == '\n') return false;
  line += '\n';
  return true;
}

}  // namespace base::log
