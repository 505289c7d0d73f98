// Small text routines that many packages need, so that none keeps a copy of its own. Pure
// functions; any thread may call them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

// `text` with the ASCII letters A to Z in lower case; every other byte unchanged.
std::string AsciiLower(std::string_view text);
// `text` with the ASCII letters a to z in upper case; every other byte unchanged.
std::string AsciiUpper(std::string_view text);

// The pieces of `text` between the occurrences of `sep`, in order: one more than there are
// separators, so "" gives {""} and "a," gives {"a", ""}. The pieces view `text`.
std::vector<std::string_view> Split(std::string_view text, char sep);

// The runs of bytes of `text` between runs of ASCII white space (blank, \t, \n, \v, \f, \r),
// in order; none for a text that is blank. The pieces view `text`.
std::vector<std::string_view> Fields(std::string_view text);

// `text` without its leading and trailing ASCII white space (blank, \t, \n, \v, \f, \r).
std::string_view TrimSpace(std::string_view text);

}  // namespace base
