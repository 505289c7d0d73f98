// Paths in the platform's own syntax: where a path's last element begins. POSIX separates the
// elements with "/" alone (a "\" is a character of a name); Windows with "\" or "/", and a
// drive's "C:" ends the prefix of a path relative to that drive's current folder ("C:tool.exe").
// And std::filesystem's paths of the tree's UTF-8 names.
//
// Pure functions; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace base::os {

// What follows the last separator of `path` (or its drive): the whole path without one, "" after
// a trailing one.
std::string_view LastPathElement(std::string_view path);

// The std::filesystem path of the UTF-8 name `name`, and the UTF-8 name of `path`. A path made
// from a char string, or its string(), takes the text in the system's code page on Windows, which
// cannot hold every name (a user folder "C:\Users\山田"); these convert as UTF-8 on every platform.
std::filesystem::path PathFromUtf8(std::string_view name);
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace base::os
