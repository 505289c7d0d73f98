/*
 * Splits a host name into its components with a table-driven automaton. Step holds the grammar,
 * and BuildTables expands it at compile time into a next state for each state and byte, together
 * with each state's component and whether a name may end there. Parse starts in kLetters, follows
 * the table and notes an offset whenever the component changes, then derives the overlapping spans
 * from those offsets. The order of the State values matters, as the letter states are told by
 * range and by arithmetic.
 */
#include "host/prodhostname/parse.h"

#include <array>
#include <memory>

#include "base/format.h"

namespace host::prodhostname {
namespace {

// The automaton's states. kLetters + k is the state after k leading letters (k = 0 to 10).
enum State : std::uint8_t {
  // Step leads from here only back here, and Parse stops as soon as it is reached.
  kDead,
  kLetters,
  kLettersLast = kLetters + 10,
  kDash,          // the long form's "-"
  kLongLetters,   // letters after the long form's "-"
  kZero,          // a number "0": ends the number
  kNumber,        // a number of a digit 1-9 and any digits
  kSuffix,
  kDomain,
  kPortStart,     // ":" read, no digit yet
  kPortZero,
  kPort,
  kStateCount,
};

// The components that the states belong to; a change of component marks an offset.
enum Component : std::uint8_t {
  // The values index the start and end arrays in Parse and number the bits of its `seen` mask.
  kCompLetters,
  kCompDash,
  kCompLongLetters,
  kCompNumber,
  kCompSuffix,
  kCompDomain,
  kCompPort,
  kComponentCount,
};

// Bytes from 128 up are neither letters nor digits, so a name with such a byte fails at it.
constexpr bool IsLetter(unsigned c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsDigit(unsigned c) { return c >= '0' && c <= '9'; }

// What may follow a complete number: a suffix, a domain or a port.
constexpr State AfterNumber(unsigned c) {
  // A digit is not listed: after "0" it is an error, so "abc01" fails at offset 4, while kNumber
  // takes its digits before asking here.
  if (IsLetter(c) || c == '-') return kSuffix;
  if (c == '.') return kDomain;
  if (c == ':') return kPortStart;
  return kDead;
}

// `c` must be a digit; anything but "0" gives kNumber.
constexpr State StartNumber(unsigned c) { return c == '0' ? kZero : kNumber; }

constexpr State Step(State s, unsigned c) {
  // The state itself counts the letters. With 6 to 8 of them both forms are still open, and the
  // next digit or "-" decides; with 9 or 10 only "-" can follow, and an eleventh letter is an
  // error.
  if (s >= kLetters && s <= kLettersLast) {
    const int letters = s - kLetters;
    if (IsLetter(c)) return letters < 10 ? static_cast<State>(s + 1) : kDead;
    if (IsDigit(c)) return letters >= 3 && letters <= 8 ? StartNumber(c) : kDead;
    if (c == '-') return letters >= 6 ? kDash : kDead;
    return kDead;
  }
  switch (s) {
    case kDash:
      // At least one letter must follow the "-"; beyond that their number has no limit of its own.
      return IsLetter(c) ? kLongLetters : kDead;
    case kLongLetters:
      if (IsLetter(c)) return kLongLetters;
      return IsDigit(c) ? StartNumber(c) : kDead;
    case kZero:
      return AfterNumber(c);
    case kNumber:
      return IsDigit(c) ? kNumber : AfterNumber(c);
    case kSuffix:
      if (IsLetter(c) || IsDigit(c) || c == '-') return kSuffix;
      return c == '.' ? kDomain : c == ':' ? kPortStart : kDead;
    case kDomain:
      if (IsLetter(c) || IsDigit(c) || c == '-' || c == '.') return kDomain;
      return c == ':' ? kPortStart : kDead;
    case kPortStart:
      if (!IsDigit(c)) return kDead;
      return c == '0' ? kPortZero : kPort;
    case kPort:
      return IsDigit(c) ? kPort : kDead;
    // Also takes kPortZero, since nothing may follow the port "0".
    default:
      return kDead;
  }
}

constexpr Component ComponentOf(State s) {
  // The range takes in kDead too, whose component is not used, as Parse returns before looking it
  // up.
  if (s <= kLettersLast) return kCompLetters;
  switch (s) {
    case kDash: return kCompDash;
    case kLongLetters: return kCompLongLetters;
    case kZero:
    case kNumber: return kCompNumber;
    case kSuffix: return kCompSuffix;
    case kDomain: return kCompDomain;
    default: return kCompPort;
  }
}

// kPortStart is left out, so "abc1:" fails at its length, 5.
constexpr bool Accepting(State s) {
  return s == kZero || s == kNumber || s == kSuffix || s == kDomain || s == kPortZero || s == kPort;
}

// A State is one byte, so the 21 states take 21 * 256 = 5376 bytes of transitions.
struct Tables {
  std::array<std::array<State, 256>, kStateCount> next{};
  std::array<Component, kStateCount> component{};
  std::array<bool, kStateCount> accepting{};
};

constexpr Tables BuildTables() {
  Tables t;
  for (int s = 0; s < kStateCount; ++s) {
    for (unsigned c = 0; c < 256; ++c) t.next[s][c] = Step(static_cast<State>(s), c);
    t.component[s] = ComponentOf(static_cast<State>(s));
    t.accepting[s] = Accepting(static_cast<State>(s));
  }
  return t;
}

constexpr Tables kTables = BuildTables();

base::Error ParseErrorAt(std::size_t offset) {
  auto detail = std::make_shared<ParseError>();
  // Fits, as Parse has already refused names longer than 32767 bytes and the offset is at most the
  // length.
  detail->offset = static_cast<std::uint16_t>(offset);
  return base::Error::WithDetail(base::Sprintf("parse error at offset %d", offset), std::move(detail));
}

}  // namespace

base::Result<Spans> Parse(std::string_view text) {
  if (text.size() > kMaxNameLength) return base::Fail(kErrInputTooBig);
  // Where each component starts and ends, and which components occurred.
  std::array<std::uint16_t, kComponentCount> start{};
  std::array<std::uint16_t, kComponentCount> end{};
  // The scan begins inside the letters, so no change of component would mark them.
  unsigned seen = 1u << kCompLetters;
  State s = kLetters;
  // For "abc12-v4.d:80" the component changes at 3, 5, 8 and 10, giving number [3, 5), suffix [5,
  // 8), domain [8, 10) and port [10, 13).
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast a byte above 127 could be a negative index where char is signed.
    const State t = kTables.next[s][static_cast<unsigned char>(text[i])];
    if (t == kDead) return base::Fail(ParseErrorAt(i));
    const Component from = kTables.component[s];
    const Component to = kTables.component[t];
    // Transitions move only forward through the components, so each is entered at most once and
    // one start and end apiece are enough.
    if (from != to) {
      end[from] = static_cast<std::uint16_t>(i);
      start[to] = static_cast<std::uint16_t>(i);
      seen |= 1u << to;
    }
    s = t;
  }
  // The name ended too early: "abc" gives offset 3 and empty text gives 0.
  if (!kTables.accepting[s]) return base::Fail(ParseErrorAt(text.size()));
  // The last component has no change after it to set its end.
  end[kTables.component[s]] = static_cast<std::uint16_t>(text.size());

  const auto occurred = [&](Component c) { return (seen & (1u << c)) != 0; };
  const auto span_of = [&](Component c) { return occurred(c) ? Span{start[c], end[c]} : Span{}; };
  Spans out;
  // Every accepted name has passed through a number, so its end is valid for the spans built on
  // it.
  out.number = span_of(kCompNumber);
  out.machine = {0, out.number.end};
  // "abcdef-gh1" gives [0, 6), where the "-" starts, and "abcdef1" gives [0, 3).
  out.cluster = {0, occurred(kCompDash) ? start[kCompDash] : std::uint16_t{3}};
  // An absent suffix sits at the end of the number rather than at 0, so the host span below ends
  // correctly either way.
  out.suffix = occurred(kCompSuffix) ? span_of(kCompSuffix) : Span{out.number.end, out.number.end};
  out.host = {0, out.suffix.end};
  out.domain = span_of(kCompDomain);
  out.port = span_of(kCompPort);
  return out;
}

}  // namespace host::prodhostname
