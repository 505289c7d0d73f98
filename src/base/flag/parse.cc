/*
 * Parses option text into booleans, integers, floats and durations, and formats floats and
 * durations back. Integers with base prefixes go through ReadUint, which reads the digits without
 * a sign and leaves signed limits to ParseInt; ParseDecimal is the separate path for plain
 * decimals. Errors quote the caller's whole text, so the parsers keep it beside the shortened view
 * they consume. The functions share no state.
 */
#include "base/flag/parse.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/format.h"
#include "base/strings.h"

namespace base::flag {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

Error SyntaxError(std::string func, std::string_view text) {
  return MakeNumError(std::move(func), std::string(text), kErrSyntax);
}
Error RangeError(std::string func, std::string_view text) {
  return MakeNumError(std::move(func), std::string(text), kErrRange);
}

// Whether the underscores of an integer literal each sit between digits or after a prefix.
bool UnderscoresOK(std::string_view s) {
  // The kind of the last character: '^' at the start, '0' for a digit or base prefix, '_' for an
  // underscore, '!' for anything else. Since a prefix counts as a digit, "0x_1f" passes, while
  // "_1", "1__2" and "1_" fail.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

enum class UintStatus { kOk, kSyntax, kRange };

// Reads an unsigned literal with base prefixes and underscores; on overflow gives kRange.
UintStatus ReadUint(std::string_view s, std::uint64_t& out) {
  out = 0;
  if (s.empty()) return UintStatus::kSyntax;
  std::string_view whole = s;
  unsigned base = 10;
  // Three characters are required so that a digit can follow the prefix. A bare "0x" falls through
  // to octal and is refused at the 'x'.
  if (s[0] == '0' && s.size() >= 3 && Lower(s[1]) == 'b') {
    base = 2;
    s.remove_prefix(2);
  } else if (s[0] == '0' && s.size() >= 3 && Lower(s[1]) == 'o') {
    base = 8;
    s.remove_prefix(2);
  } else if (s[0] == '0' && s.size() >= 3 && Lower(s[1]) == 'x') {
    base = 16;
    s.remove_prefix(2);
  } else if (s[0] == '0') {
    // A leading zero alone means octal: "017" is 15 and "08" is a syntax error. "0" leaves no
    // digits and stays 0.
    base = 8;
    s.remove_prefix(1);
  }
  bool underscores = false;
  bool overflow = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = Lower(c) - 'a' + 10;
    } else {
      return UintStatus::kSyntax;
    }
    if (d >= base) return UintStatus::kSyntax;
    // Scanning goes on after an overflow, so a bad character further on still makes the result a
    // syntax error instead of a range error.
    if (overflow) continue;
    // Tested before multiplying, as the product could wrap. In base 10 with 1844674407370955161
    // read so far, a 5 still fits and a 6 overflows.
    if (out > (std::numeric_limits<std::uint64_t>::max() - d) / base) {
      overflow = true;
      out = std::numeric_limits<std::uint64_t>::max();
      continue;
    }
    out = out * base + d;
  }
  // The check gets the text with its prefix, because an underscore directly after the prefix is
  // allowed.
  if (underscores && !UnderscoresOK(whole)) return UintStatus::kSyntax;
  return overflow ? UintStatus::kRange : UintStatus::kOk;
}

std::string QuoteText(std::string_view s) { return Quote(s); }

}  // namespace

Result<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return Fail(SyntaxError("ParseBool", text));
}

// Takes no sign: "+1" is a syntax error, as ReadUint accepts only digits, letters and underscores.
Result<std::uint64_t> ParseUint(std::string_view text) {
  std::uint64_t v;
  switch (ReadUint(text, v)) {
    case UintStatus::kOk: return v;
    case UintStatus::kRange: return Fail(RangeError("ParseUint", text));
    case UintStatus::kSyntax: break;
  }
  return Fail(SyntaxError("ParseUint", text));
}

Result<std::int64_t> ParseInt(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::uint64_t u;
  UintStatus st = ReadUint(s, u);
  if (st == UintStatus::kSyntax || (st == UintStatus::kOk && !UnderscoresOK(text))) {
    return Fail(SyntaxError("ParseInt", text));
  }
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  // The negative side reaches one further: 9223372036854775808 is refused, but with a minus sign
  // it is the smallest value.
  if (st == UintStatus::kRange || (!negative && u >= kLimit) || (negative && u > kLimit)) {
    return Fail(RangeError("ParseInt", text));
  }
  // Negating in unsigned arithmetic is defined even for 2^63, where negating the signed value
  // would overflow.
  return negative ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
}

// Reads decimal digits only, without prefixes or underscores, and limits the result to a signed
// integer of `bits` bits; 8 allows -128 to 127. REQUIRES: `bits` is at least 1.
Result<std::int64_t> ParseDecimal(std::string_view text, int bits) {
  std::string_view s = text;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // from_chars takes a '-' but no '+', so the plus was removed above; "+-5" must then be refused
  // here.
  if (s.empty() || s[0] == '+' || (s[0] == '-' && (s.size() == 1 || text[0] == '+'))) {
    return Fail(SyntaxError("ParseInt", text));
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  // Checked before the range: from_chars consumes all digits even on overflow, so too many digits
  // followed by a letter is a syntax error.
  if (ec == std::errc::invalid_argument || end != s.data() + s.size()) {
    return Fail(SyntaxError("ParseInt", text));
  }
  if (ec == std::errc::result_out_of_range) return Fail(RangeError("ParseInt", text));
  if (bits < 64) {
    std::int64_t max = (std::int64_t{1} << (bits - 1)) - 1;
    if (v > max || v < -max - 1) return Fail(RangeError("ParseInt", text));
  }
  return v;
}

Result<double> ParseFloat(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string lower = AsciiLower(s);
  double sign = negative ? -1.0 : 1.0;
  if (lower == "inf" || lower == "infinity") return sign * std::numeric_limits<double>::infinity();
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  // Demanding a digit or point here keeps out a second sign and the further infinity and NaN
  // spellings that from_chars would accept.
  if (s.empty() || !((s[0] >= '0' && s[0] <= '9') || s[0] == '.')) {
    return Fail(SyntaxError("ParseFloat", text));
  }
  bool hex = lower.starts_with("0x");
  if (hex) {
    // A hexadecimal literal needs its binary exponent.
    if (lower.find('p') == std::string::npos) return Fail(SyntaxError("ParseFloat", text));
    // from_chars reads hexadecimal digits without the "0x".
    s.remove_prefix(2);
    // from_chars takes a sign of its own; the only sign stands before the prefix.
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) return Fail(SyntaxError("ParseFloat", text));
  }
  double v = 0;
  auto fmt = hex ? std::chars_format::hex : std::chars_format::general;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, fmt);
  if (ec == std::errc::invalid_argument || end != s.data() + s.size()) {
    return Fail(SyntaxError("ParseFloat", text));
  }
  if (ec == std::errc::result_out_of_range) {
    // Underflow rounds to zero; only overflow is refused.
    std::string copy = (hex ? "0x" : "") + std::string(s);
    // from_chars leaves the value unset for overflow and underflow alike; strtod tells them apart,
    // giving infinity for "1e400" and zero for "1e-400". It needs a terminated string and the
    // prefix put back.
    double approx = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(approx)) return Fail(RangeError("ParseFloat", text));
    v = approx;
  }
  // Multiplying keeps the sign of zero, so "-0" gives negative zero.
  return sign * v;
}

// Gives the shortest digits that read back as the same value, in fixed form for decimal exponents
// -4 to 5: 100000 prints as "100000" and 1e6 as "1e+06".
std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // The scientific form comes first because the exponent it prints decides which form is returned.
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, sci.ptr - buf);
  int exponent = std::atoi(std::string(text.substr(text.find('e') + 1)).c_str());
  if (exponent < -4 || exponent >= 6) return std::string(text);
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr - buf);
}

// Reads a sign and then a run of number and unit pairs, such as "1h30m" or "-1.5s", adding them up
// in nanoseconds. Only zero may stand without a unit. A value out of range is reported as an
// invalid duration.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  auto invalid = [&] { return Fail(Errorf("time: invalid duration %s", QuoteText(text))); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  // One more than the largest positive count, since a negative duration may reach 2^63; positive
  // ones are checked again at the end.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Keeps the next step below 2^64, so it cannot wrap before the exact comparison after it.
      if (whole > (kLimit - 1) / 10) return invalid();
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (whole > kLimit) return invalid();
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    std::uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      for (i = 0; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Digits beyond the precision are dropped but still consumed, so that the unit is found
        // after them.
        if (overflow) continue;
        if (frac > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        frac = frac * 10 + static_cast<std::uint64_t>(s[i] - '0');
        scale *= 10;
      }
      post = i > 0;
      s.remove_prefix(i);
    }
    // A digit is needed on at least one side of the point: ".5s" and "5.s" pass, ".s" does not.
    if (!pre && !post) return invalid();
    // The unit is whatever stands before the next digit or point.
    for (i = 0; i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9'); ++i) {
    }
    if (i == 0) return Fail(Errorf("time: missing unit in duration %s", QuoteText(text)));
    std::string_view unit_text = s.substr(0, i);
    s.remove_prefix(i);
    std::uint64_t unit;
    if (unit_text == "ns") unit = 1;
    else if (unit_text == "us" || unit_text == "\u00B5s" || unit_text == "\u03BCs") unit = 1000;
    else if (unit_text == "ms") unit = 1000000;
    else if (unit_text == "s") unit = 1000000000;
    else if (unit_text == "m") unit = 60000000000;
    else if (unit_text == "h") unit = 3600000000000;
    else {
      return Fail(Errorf("time: unknown unit %s in duration %s", QuoteText(unit_text),
                         QuoteText(text)));
    }
    // Guards the multiplication: for hours the quotient is 2562047, so "2562048h" is refused.
    if (whole > kLimit / unit) return invalid();
    whole *= unit;
    if (frac > 0) {
      // For "1.5h" this adds 5 * (3600000000000 / 10), half an hour. Parts of a nanosecond are cut
      // off: "1.5ns" is 1ns.
      whole += static_cast<std::uint64_t>(static_cast<double>(frac) *
                                          (static_cast<double>(unit) / scale));
      if (whole > kLimit) return invalid();
    }
    total += whole;
    if (total > kLimit) return invalid();
  }
  if (negative) return std::chrono::nanoseconds(static_cast<std::int64_t>(0 - total));
  if (total > kLimit - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

// Writes from the last character to the first, as digits come off the low end, and reverses at the
// end; the unit texts are therefore spelled backwards.
std::string FormatDuration(std::chrono::nanoseconds d) {
  std::int64_t n = d.count();
  bool negative = n < 0;
  // Taken in unsigned arithmetic, as the smallest count has no positive counterpart.
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string rev;  // built backwards
  // Takes `prec` decimal digits off u, leaving the whole part. Trailing zeros are skipped, and the
  // point appears only if a digit was written: 1500 with 3 digits leaves 1 and gives "1.5µs".
  auto put_frac = [&](int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      int digit = static_cast<int>(u % 10);
      print = print || digit != 0;
      if (print) rev += static_cast<char>('0' + digit);
      u /= 10;
    }
    if (print) rev += '.';
  };
  auto put_int = [&](std::uint64_t v) {
    if (v == 0) rev += '0';
    for (; v > 0; v /= 10) rev += static_cast<char>('0' + v % 10);
  };
  if (u < 1000000000) {
    if (u == 0) return "0s";
    int prec;
    if (u < 1000) {
      rev = "sn";
      prec = 0;
    } else if (u < 1000000) {
      rev = "s\xB5\xC2";  // "µs" reversed byte by byte
      prec = 3;
    } else {
      rev = "sm";
      prec = 6;
    }
    put_frac(prec);
    put_int(u);
  } else {
    rev = "s";
    put_frac(9);
    put_int(u % 60);
    u /= 60;
    // Larger units appear only when reached, but the smaller ones then stay, even at zero. Hours
    // are the largest, so a day and a half prints as "36h0m0s".
    if (u > 0) {
      rev += 'm';
      put_int(u % 60);
      u /= 60;
      if (u > 0) {
        rev += 'h';
        put_int(u);
      }
    }
  }
  if (negative) rev += '-';
  return std::string(rev.rbegin(), rev.rend());
}

}  // namespace base::flag
