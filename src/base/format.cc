/*
 * Expands printf-like format strings over a span of typed arguments, and can turn the result into
 * an error that keeps its cause. FormatArgs and ErrorfArgs each build a Formatter, whose Run walks
 * the format once while next_arg advances through the arguments. Each directive is parsed into a
 * Spec, Render converts the argument by kind and verb, and Pad applies the width. A bad directive
 * does not fail the call; it leaves a "%!" marker in the text. Run does not reset next_arg,
 * wrapped or out, so each Formatter serves one run.
 */
#include "base/format.h"

#include <cinttypes>
#include <cstdio>

#include "base/utf8.h"

namespace base {

FormatArg& FormatArg::operator=(const FormatArg& o) {
  if (this == &o) return *this;
  kind_ = o.kind_;
  type_ = o.type_;
  i_ = o.i_;
  u_ = o.u_;
  f_ = o.f_;
  b_ = o.b_;
  e_ = o.e_;
  p_ = o.p_;
  sentinel_ = o.sentinel_;
  owned_ = o.owned_;
  // Must follow the assignment of owned_: when the text is owned, the view has to point at this
  // object's owned_, not at that of o, which may go away first. Text that is not owned stays a
  // view of the same outside storage.
  s_ = owned_ ? std::string_view(*owned_) : o.s_;
  return *this;
}

namespace {

// Whether `text` can stand between back-quotes as it is: valid UTF-8 without a back-quote and
// without control characters other than tab.
bool CanBackquote(std::string_view text) {
  if (!IsValidUtf8(text)) return false;
  for (const char c : text) {
    // Plain char may be signed; without the cast the bytes of multi-byte characters would be
    // negative and count as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '`' || (byte < 0x20 && c != '\t') || byte == 0x7F) return false;
  }
  return true;
}

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

struct Spec {
  bool minus = false, plus = false, zero = false, sharp = false, space = false;
  std::optional<int> width;
  std::optional<int> precision;
  char verb = 0;
};

// Builds the number from its lowest digit, inserting each at the front: 31 in base 16 gives 'f'
// and then '1', so "1f". Zero needs its own case because the loop would leave the text empty.
std::string Digits(std::uint64_t v, int base, bool upper) {
  if (v == 0) return "0";
  const char* digits = upper ? kUpperHex : kLowerHex;
  std::string out;
  while (v != 0) {
    out.insert(out.begin(), digits[v % base]);
    v /= base;
  }
  return out;
}

// Pads to the width in code points; zero padding goes after a sign.
void Pad(std::string& out, const std::string& body, const Spec& spec, bool numeric) {
  std::size_t len = Utf8Count(body);
  std::size_t width = spec.width && *spec.width > 0 ? static_cast<std::size_t>(*spec.width) : 0;
  if (len >= width) {
    out += body;
    return;
  }
  std::size_t fill = width - len;
  // Left alignment is tested first, so it overrides the zero flag and fills with spaces on the
  // right.
  if (spec.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (spec.zero && numeric) {
    // Splits off the sign so that zeros land behind it: -42 at width 5 has fill 2 and becomes
    // "-0042", not "00-42".
    std::size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    out.append(body, 0, sign);
    out.append(fill, '0');
    out.append(body, sign, std::string::npos);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

// Takes sign and magnitude apart so that INT64_MIN and large unsigned values go through the same
// path. Verbs without a case of their own, such as 'd' and 'v', are decimal.
std::string FormatInteger(bool negative, std::uint64_t magnitude, const Spec& spec) {
  int base = 10;
  bool upper = false;
  std::string prefix;
  switch (spec.verb) {
    case 'x': base = 16; if (spec.sharp) prefix = "0x"; break;
    case 'X': base = 16; upper = true; if (spec.sharp) prefix = "0X"; break;
    case 'o': base = 8; if (spec.sharp) prefix = "0"; break;
    case 'b': base = 2; break;
    default: break;
  }
  std::string digits = Digits(magnitude, base, upper);
  // Precision is a minimum digit count that leaves out sign and prefix: -42 with precision 5 gives
  // "-00042". A negative precision taken from '*' has no effect here.
  if (spec.precision && static_cast<int>(digits.size()) < *spec.precision) {
    digits.insert(0, *spec.precision - digits.size(), '0');
  }
  std::string sign = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
  return sign + prefix + digits;
}

// Builds a C format and lets snprintf do the conversion, with 'v' treated as 'g'. A missing
// precision means 6 for the e and f verbs; for g it is marked as -1 and left to C's default of six
// significant digits, so 1234567 prints as 1.23457e+06.
std::string FormatFloat(double v, const Spec& spec) {
  char fmt[16];
  char verb = spec.verb == 'v' ? 'g' : spec.verb;
  std::snprintf(fmt, sizeof fmt, "%%%s.*%c", spec.plus ? "+" : "", verb);
  int precision = spec.precision ? *spec.precision : (verb == 'g' || verb == 'G' ? -1 : 6);
  char buf[512];
  if (precision < 0) {
    std::snprintf(fmt, sizeof fmt, "%%%s%c", spec.plus ? "+" : "", verb);
    std::snprintf(buf, sizeof buf, fmt, v);
  } else {
    // The cap at 100 keeps the output inside buf: the largest double under %f needs 309 integer
    // digits, a point, 100 decimals and a sign, 411 characters in all.
    std::snprintf(buf, sizeof buf, fmt, precision > 100 ? 100 : precision, v);
  }
  return buf;
}

// The space flag separates bytes, and the sharp flag adds a prefix to each separated byte or else
// once in front. For "hi" the forms are 6869, "68 69", 0x6869 and "0x68 0x69".
std::string HexOf(std::string_view bytes, const Spec& spec) {
  const char* digits = spec.verb == 'X' ? kUpperHex : kLowerHex;
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (spec.space && i > 0) out += ' ';
    if (spec.sharp && (spec.space || i == 0)) out += spec.verb == 'X' ? "0X" : "0x";
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string TruncateRunes(std::string_view s, const Spec& spec) {
  if (!spec.precision) return std::string(s);
  // A negative precision can arrive through '*'; it is clamped to 0 because the cast to size_t
  // would turn it into a huge count.
  return std::string(Utf8Prefix(s, static_cast<std::size_t>(*spec.precision < 0 ? 0 : *spec.precision)));
}

std::string BadVerb(const Spec& spec, const FormatArg& arg);

// Renders one argument under one verb; returns false when the verb does not apply.
bool Render(std::string& out, const Spec& spec, const FormatArg& arg) {
  using Kind = FormatArg::Kind;
  const char verb = spec.verb;
  // 'T' prints the type name for whatever kind the argument has, so it is handled before the
  // switch on kind.
  if (verb == 'T') {
    Pad(out, std::string(arg.type_name()), spec, false);
    return true;
  }
  switch (arg.kind()) {
    case Kind::kNil:
      if (verb == 'v' || verb == 's' || verb == 'w' || verb == 'q' || verb == 'p') {
        Pad(out, "<nil>", spec, false);
        return true;
      }
      return false;
    case Kind::kBool:
      if (verb == 'v' || verb == 't') {
        Pad(out, arg.bool_value() ? "true" : "false", spec, false);
        return true;
      }
      return false;
    case Kind::kInt:
    case Kind::kUint: {
      bool negative = arg.kind() == Kind::kInt && arg.int_value() < 0;
      // Negates in unsigned arithmetic, since negating INT64_MIN as a signed value would overflow.
      // For -5, the complement of its bit pattern is 4, and adding 1 gives 5.
      std::uint64_t magnitude = arg.kind() == Kind::kUint ? arg.uint_value()
                                : negative ? (~static_cast<std::uint64_t>(arg.int_value()) + 1)
                                           : static_cast<std::uint64_t>(arg.int_value());
      switch (verb) {
        case 'v': case 'd': case 'x': case 'X': case 'o': case 'b':
          // An explicit precision turns zero padding off by passing numeric as false, so the rest
          // of the width is filled with spaces.
          Pad(out, FormatInteger(negative, magnitude, spec), spec, !spec.precision);
          return true;
        case 'c': {
          std::string body;
          // Negative values and those above the last code point, 0x10FFFF, are replaced by U+FFFD.
          AppendUtf8(body, negative || magnitude > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(magnitude));
          Pad(out, body, spec, false);
          return true;
        }
        case 'q': {
          std::string body;
          AppendUtf8(body, negative || magnitude > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(magnitude));
          std::string quoted = Quote(body);
          // Quote escapes for double quotes, while this verb needs single ones. These two lines
          // swap the escaping: an apostrophe gains a backslash and a double quote loses it. The
          // outer quotes are then cut off and replaced.
          if (body == "'") quoted = "\"\\'\"";
          if (quoted == "\"\\\"\"") quoted = "\"\"\"";
          Pad(out, "'" + quoted.substr(1, quoted.size() - 2) + "'", spec, false);
          return true;
        }
        default:
          return false;
      }
    }
    case Kind::kFloat:
      switch (verb) {
        case 'v': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
          Pad(out, FormatFloat(arg.float_value(), spec), spec, true);
          return true;
        default:
          return false;
      }
    case Kind::kString:
    case Kind::kError: {
      std::string_view text = arg.kind() == Kind::kError ? std::string_view(arg.error_value()->message())
                                                         : arg.string_value();
      switch (verb) {
        case 'v': case 's': case 'w':
          Pad(out, TruncateRunes(text, spec), spec, false);
          return true;
        case 'q': {
          // Truncation comes before quoting, so precision counts the source text and cannot cut an
          // escape sequence in half.
          std::string body = TruncateRunes(text, spec);
          // The sharp flag asks for back-quotes, but text that cannot stand there unchanged falls
          // back to the escaped form.
          Pad(out, spec.sharp && CanBackquote(body) ? "`" + body + "`" : Quote(body), spec, false);
          return true;
        }
        case 'x': case 'X':
          Pad(out, HexOf(text, spec), spec, false);
          return true;
        default:
          return false;
      }
    }
    case Kind::kBytes: {
      std::string_view raw(reinterpret_cast<const char*>(arg.bytes_value().data()), arg.bytes_value().size());
      switch (verb) {
        case 's':
          Pad(out, TruncateRunes(raw, spec), spec, false);
          return true;
        case 'q':
          Pad(out, Quote(raw), spec, false);
          return true;
        case 'x': case 'X':
          Pad(out, HexOf(raw, spec), spec, false);
          return true;
        case 'v': case 'd': {
          std::string body = "[";
          for (std::size_t i = 0; i < raw.size(); ++i) {
            if (i > 0) body += ' ';
            // Going through unsigned char prints byte 0xFF as 255 rather than -1; the two bytes 1
            // and 255 give "[1 255]".
            body += std::to_string(static_cast<unsigned char>(raw[i]));
          }
          body += ']';
          Pad(out, body, spec, false);
          return true;
        }
        default:
          return false;
      }
    }
    case Kind::kPointer:
      if (verb == 'v' || verb == 'p' || verb == 'x') {
        Pad(out, "0x" + Digits(reinterpret_cast<std::uintptr_t>(arg.pointer_value()), 16, false), spec, false);
        return true;
      }
      return false;
  }
  return false;
}

// The plain 'v' form used inside markers. Each kind in Render accepts 'v', so the ignored result
// hides no refusal.
std::string ArgText(const FormatArg& arg) {
  std::string out;
  Spec spec;
  spec.verb = 'v';
  Render(out, spec, arg);
  return out;
}

// Writes the marker for a verb that does not fit its argument, as %!verb(type=value), or
// %!verb(<nil>) for nil. Run relies on the verb being at index 2.
std::string BadVerb(const Spec& spec, const FormatArg& arg) {
  std::string out = "%!";
  out += spec.verb;
  out += '(';
  if (arg.kind() == FormatArg::Kind::kNil) {
    out += "<nil>";
  } else {
    out += arg.type_name();
    out += '=';
    out += ArgText(arg);
  }
  out += ')';
  return out;
}

struct Formatter {
  std::string_view format;
  std::span<const FormatArg> args;
  std::size_t next_arg = 0;
  std::optional<std::size_t> wrapped;  // index of the first %w argument
  std::string out;

  // Reads a width or precision: digits or '*' (taken from the arguments).
  std::optional<int> Number(std::size_t& i, bool& bad) {
    if (i < format.size() && format[i] == '*') {
      ++i;
      if (next_arg >= args.size()) {
        bad = true;
        return std::nullopt;
      }
      // Beyond a million either way a width is a mistake (and negating INT_MIN would overflow).
      constexpr std::int64_t kMax = 1000000;
      // The argument is consumed even when its kind or size is refused, so the verb that follows
      // takes the one after it.
      const FormatArg& a = args[next_arg++];
      if (a.kind() == FormatArg::Kind::kInt && a.int_value() >= -kMax && a.int_value() <= kMax) {
        return static_cast<int>(a.int_value());
      }
      if (a.kind() == FormatArg::Kind::kUint && a.uint_value() <= static_cast<std::uint64_t>(kMax)) {
        return static_cast<int>(a.uint_value());
      }
      bad = true;
      return std::nullopt;
    }
    std::optional<int> n;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      int d = format[i] - '0';
      // Testing before the multiplication keeps n at 10,000,009 or below, so a long run of digits
      // cannot overflow int.
      n = (n.value_or(0) > 1000000) ? 1000000 : n.value_or(0) * 10 + d;
      ++i;
    }
    return n;
  }

  void Run() {
    for (std::size_t i = 0; i < format.size();) {
      char c = format[i];
      if (c != '%') {
        std::size_t next = format.find('%', i);
        if (next == std::string_view::npos) next = format.size();
        out.append(format.substr(i, next - i));
        i = next;
        continue;
      }
      ++i;
      Spec spec;
      // A zero counts as a flag only here, before any other digit: "%08d" sets zero and then reads
      // width 8, while in "%10d" the 1 ends the flags and the width is 10.
      for (; i < format.size(); ++i) {
        char f = format[i];
        if (f == '-') spec.minus = true;
        else if (f == '+') spec.plus = true;
        else if (f == '0') spec.zero = true;
        else if (f == '#') spec.sharp = true;
        else if (f == ' ') spec.space = true;
        else break;
      }
      bool bad_width = false;
      spec.width = Number(i, bad_width);
      // A negative width can come only from '*' and means left alignment: width -5 with 42 gives
      // "42" and three spaces.
      if (spec.width && *spec.width < 0) {
        spec.minus = true;
        spec.width = -*spec.width;
      }
      if (i < format.size() && format[i] == '.') {
        ++i;
        spec.precision = Number(i, bad_width);
        // A point without digits means precision 0, which differs from having no precision at all.
        if (!spec.precision) spec.precision = 0;
      }
      if (bad_width) out += "%!(BADWIDTH)";
      if (i >= format.size()) {
        out += "%!(NOVERB)";
        // Leaves the loop but not the function, so leftover arguments are still reported below.
        break;
      }
      // The verb is one whole code point.
      std::size_t verb_len = Utf8SequenceLength(format.substr(i));
      std::string_view verb_text = format.substr(i, verb_len);
      i += verb_len;
      spec.verb = verb_len == 1 ? verb_text[0] : '?';
      // A literal percent sign takes no value argument, so this stands before the check for a
      // missing one.
      if (spec.verb == '%') {
        out += '%';
        continue;
      }
      if (next_arg >= args.size()) {
        out += "%!";
        out += verb_text;
        out += "(MISSING)";
        continue;
      }
      const FormatArg& arg = args[next_arg];
      // Only the first %w argument that is an error or carries a sentinel becomes the cause; later
      // ones are still rendered as text. The index is recorded before next_arg moves on.
      if (spec.verb == 'w' && !wrapped && (arg.kind() == FormatArg::Kind::kError || arg.sentinel_value() != nullptr)) {
        wrapped = next_arg;
      }
      ++next_arg;
      if (verb_len != 1 || !Render(out, spec, arg)) {
        std::string bad = BadVerb(spec, arg);
        // A verb longer than one byte stood in the marker as '?', which is replaced here by its
        // full text.
        if (verb_len != 1) bad.replace(2, 1, verb_text);
        out += bad;
      }
    }
    // Arguments that no directive used are listed by type and value, so a mismatch with the format
    // shows in the result.
    if (next_arg < args.size()) {
      out += "%!(EXTRA ";
      for (std::size_t k = next_arg; k < args.size(); ++k) {
        if (k > next_arg) out += ", ";
        out += args[k].type_name();
        out += '=';
        out += ArgText(args[k]);
      }
      out += ')';
    }
  }
};

// Decides which code points Quote may copy unchanged. Besides controls it turns away Unicode
// spaces other than U+0020, invisible formatting characters, surrogates and private-use ranges, so
// that text which looks the same on screen stays distinguishable when quoted.
bool IsPrintable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD) return false;
  if (r >= 0x600 && r <= 0x605) return false;
  if (r == 0x61C || r == 0x6DD || r == 0x70F || r == 0x180E || r == 0x1680) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xD800 && r <= 0xDFFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  // Matches the last two code points of every plane, such as U+FFFE and U+1FFFF, which Unicode
  // reserves as noncharacters.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r == 0x110BD || (r >= 0x1D173 && r <= 0x1D17A)) return false;
  if (r >= 0xE0000 && r <= 0xE007F) return false;
  if (r >= 0xF0000) return false;
  return r <= 0x10FFFF;
}

}  // namespace

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args) {
  Formatter f{format, args, 0, std::nullopt, {}};
  f.Run();
  // The explicit move is needed because out is a member, and a returned member is not moved
  // implicitly.
  return std::move(f.out);
}

Error ErrorfArgs(std::string_view format, std::span<const FormatArg> args) {
  Formatter f{format, args, 0, std::nullopt, {}};
  f.Run();
  if (f.wrapped) {
    const FormatArg& cause = args[*f.wrapped];
    // The text is the full rendered message, with the cause attached beside it. A sentinel takes
    // precedence over the argument's error value.
    return Error::Wrap(std::move(f.out), cause.sentinel_value() != nullptr ? Error(*cause.sentinel_value())
                                                                         : *cause.error_value());
  }
  return Error(std::move(f.out));
}

// Produces a double-quoted form in which ASCII controls, invalid bytes and unprintable code points
// become escapes. The index advances by one byte for ASCII or undecodable input and by the whole
// sequence otherwise.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        // Each continue goes on with the for loop, not the switch; i has already been advanced, so
        // the next round starts at the next byte.
        case '\a': out += "\\a"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\v': out += "\\v"; continue;
        case '\\': out += "\\\\"; continue;
        case '"': out += "\\\""; continue;
        default: break;
      }
      if (c < 0x20 || c == 0x7F) {
        out += "\\x";
        out += kLowerHex[c >> 4];
        out += kLowerHex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    auto decoded = DecodeUtf8(text.substr(i));
    // Escapes just the one bad byte and retries at the next, so valid text after a broken sequence
    // is kept.
    if (!decoded) {
      out += "\\x";
      out += kLowerHex[c >> 4];
      out += kLowerHex[c & 15];
      ++i;
      continue;
    }
    auto [rune, len] = *decoded;
    if (IsPrintable(rune)) {
      out.append(text.substr(i, len));
    } else if (rune < 0x10000) {
      // Room for the backslash, the letter, four hex digits and the terminator, 7 bytes; the
      // eight-digit form below needs 11.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(rune));
      out += buf;
    } else {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(rune));
      out += buf;
    }
    i += len;
  }
  out += '"';
  return out;
}

// Writes two lowercase digits per byte, high half first, so 0x0A becomes "0a" and the result is
// exactly twice as long as the input.
std::string HexEncode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kLowerHex[b >> 4];
    out += kLowerHex[b & 15];
  }
  return out;
}

}  // namespace base
