// What the Windows files of the platform seams share: text conversion between the tree's UTF-8
// and the UTF-16 that Windows' "...W" functions take, and errors made from Win32 error codes.
//
// Windows only: the functions are defined in the Windows build alone, for files named
// *_windows.cc. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::os::win32 {

// `utf8` as UTF-16; a byte sequence that is not UTF-8 becomes U+FFFD.
std::wstring Widen(std::string_view utf8);
// `utf16` as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);

// The C library's errno value nearest to a Win32 error code (ERROR_FILE_NOT_FOUND is ENOENT,
// ERROR_ACCESS_DENIED EACCES, ...); EIO for a code without a near one.
int ErrnoOf(std::uint32_t code);

// A failed Windows call: a base::SystemError whose errno_value is ErrnoOf(code), so that the
// callers' errno checks and the status model read it as the POSIX failure, and whose text is
// the system's own message for the code (line breaks trimmed), or "Windows error <code>".
Error Win32Error(std::uint32_t code);
// Win32Error of GetLastError().
Error LastWin32Error();

}  // namespace base::os::win32
