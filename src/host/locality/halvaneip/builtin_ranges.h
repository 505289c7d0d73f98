// The ranges built into the program: builtin_ranges.textproto in its binary wire form, encoded
// and embedded at build time.
#pragma once

#include <string_view>

namespace host::locality::halvaneip {

// The serialized Ranges.
std::string_view BuiltinRanges();

}  // namespace host::locality::halvaneip
