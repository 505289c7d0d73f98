// The recogniser of production host names: one pass over the bytes of a name through a
// deterministic automaton whose transition table is computed at compile time, recording where
// each component of the name starts and ends.
//
// The grammar (ASCII letters and digits; the whole text must match):
//   name    = machine [suffix] ["." domain] [":" port]
//   machine = 3-8 letters, number                  (short form; the cluster is the first three)
//           | 6-10 letters, "-", letters, number   (long form; the cluster is before the "-")
//   number  = "0" | 1-9 followed by digits         (no leading zero; the port likewise)
//   suffix  = a letter or "-", then letters, digits and "-"
//   domain  = letters, digits, "-" and "." (possibly none)
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace host::prodhostname {

// The longest name the recogniser takes; offsets then fit 16 bits.
inline constexpr std::size_t kMaxNameLength = 32767;

// The error of a name longer than kMaxNameLength.
inline constexpr base::Sentinel kErrInputTooBig{"input too big"};

// The detail of a name that does not match: the offset of the first byte that cannot extend a
// prefix of some valid name, or the name's length when the whole name is such a prefix. Its
// error reads "parse error at offset <offset>".
struct ParseError : base::ErrorDetail {
  std::uint16_t offset = 0;
};

// A component's place in the name, [start, end); start == end means absent.
struct Span {
  std::uint16_t start = 0;
  std::uint16_t end = 0;

  bool empty() const { return start == end; }
  std::string_view In(std::string_view name) const { return name.substr(start, end - start); }
  friend bool operator==(const Span&, const Span&) = default;
};

// The components of a parsed name.
struct Spans {
  Span machine;  // 0 to the end of the number
  Span host;     // 0 to the end of the suffix (of the number when there is none)
  Span cluster;  // the first three letters (short form) or the letters before "-" (long form)
  Span number;
  Span suffix;   // a leading "-" included; empty at the end of the number when there is none
  Span domain;   // the "." included; {0, 0} when there is none
  Span port;     // the ":" included; {0, 0} when there is none
  friend bool operator==(const Spans&, const Spans&) = default;
};

// The components of `text`, or kErrInputTooBig, or an error with a ParseError detail.
base::Result<Spans> Parse(std::string_view text);

}  // namespace host::prodhostname
