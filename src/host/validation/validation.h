// validation: the validity test for cluster names of the maker's fleet. Pure; any thread.
#pragma once

#include <string_view>

namespace host::validation {

// A cluster name is 2 or 6 to 10 ASCII letters. A two-letter name is valid unless it is one of
// the reserved codes (dc, lc, nc, pn, tz, vi, yu); a longer one only when it begins with one of
// them or with "xx" (either case).
bool IsValidClusterName(std::string_view name);

}  // namespace host::validation
