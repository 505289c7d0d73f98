// Paths in the platform's own syntax: where a path's last element begins. POSIX separates the
// elements with "/" alone (a "\" is a character of a name); Windows with "\" or "/", and a
// drive's "C:" ends the prefix of a path relative to that drive's current folder ("C:tool.exe").
//
// Pure functions; any thread.
#pragma once

#include <string_view>

namespace base::os {

// What follows the last separator of `path` (or its drive): the whole path without one, "" after
// a trailing one.
std::string_view LastPathElement(std::string_view path);

}  // namespace base::os
