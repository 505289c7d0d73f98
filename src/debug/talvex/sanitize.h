// Sanitising stats-tag keys and values before they are parsed into tags or stored in a handle.
#pragma once

#include <string>
#include <string_view>

namespace debug::talvex {

// The key with each character outside A-Z, a-z, 0-9, "+", "_", "*" replaced by one "_".
std::string SanitizeKey(std::string_view key);
// The value with each character outside printable ASCII (0x20 to 0x7E) replaced by one "_".
// A character is one UTF-8 sequence; each byte that is not valid UTF-8 counts as one.
std::string SanitizeValue(std::string_view value);

}  // namespace debug::talvex
