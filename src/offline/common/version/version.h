// The product's version text, stamped into the build (a release label), and its printing.
//
// Read-only; any thread. Print ends the process and belongs to the main program's start.
// The library comes in two builds that differ only in the stamp: offline_common_version (the
// build's FERROVAULT_VERSION) and, for tests, offline_common_version_teststamp; a binary links one
// of them next to the code that reads the version.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace offline::common::version {

// What an unstamped build holds.
inline constexpr std::string_view kUnstamped = "versionless";

// The stamped version, or kUnstamped.
const std::string& String();

// Returns at once when `print` is false. Otherwise logs a WARN line when the build is
// unstamped, writes "Version: <quoted version>\n" to `out` and ends the process with status 0.
void Print(bool print, std::ostream& out);

}  // namespace offline::common::version
