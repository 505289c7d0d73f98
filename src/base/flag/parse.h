// The text forms of option values: the parsers and printers that the option kinds use, shared
// with packages that read numbers and truth values the way the command line does (environment
// variables, for instance).
//
// Every refusal names the function and quotes the input, as in
//   strconv.ParseInt: parsing "12x": invalid syntax
// and wraps base::kErrSyntax or base::kErrRange. Pure functions; any thread may call them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base::flag {

// "1", "t", "T", "TRUE", "true", "True" and "0", "f", "F", "FALSE", "false", "False".
Result<bool> ParseBool(std::string_view text);

// An integer literal: optional sign, then "0x"/"0X" hex, "0b"/"0B" binary, "0o"/"0O" or a
// bare leading "0" octal, decimal otherwise; single "_" between digits or after the prefix.
Result<std::int64_t> ParseInt(std::string_view text);
// The same without a sign.
Result<std::uint64_t> ParseUint(std::string_view text);
// A plain decimal integer with an optional sign (no base prefix, no "_") within `bits` bits.
Result<std::int64_t> ParseDecimal(std::string_view text, int bits = 64);

// A decimal or hexadecimal floating-point literal with an optional sign, or "Inf",
// "Infinity", "NaN" in any letter case.
Result<double> ParseFloat(std::string_view text);
// The shortest text that reads back to `v`, in exponent form (1e+06, 2.5e-05) when the
// decimal exponent is below -4 or 6 and above; "+Inf", "-Inf", "NaN".
std::string FormatFloat(double v);

// A signed sequence of decimal numbers with optional fractions, each with a unit ("ns", "us",
// "µs", "μs", "ms", "s", "m", "h"): 300ms, -1.5h, 2h45m; "0" alone.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);
// As 1h2m3.5s, 1m0s, 1.5ms, 2µs, 0s; negative values with a leading "-".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace base::flag
