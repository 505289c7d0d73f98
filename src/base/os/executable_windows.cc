// GetModuleFileNameW cuts a name that does not fit and says so only by filling the buffer, so
// the buffer grows until the name fits, up to the longest path Windows has.
#include <windows.h>

#include <vector>

#include "base/os/executable.h"
#include "base/os/win32.h"

namespace base::os {

Result<std::string> ExecutablePath() {
  constexpr DWORD kLongestPath = 32768;
  for (DWORD size = MAX_PATH;; size *= 2) {
    std::vector<wchar_t> name(size);
    const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), size);
    if (n == 0) return Fail(win32::LastWin32Error());
    if (n < size) return win32::Narrow(std::wstring_view(name.data(), n));
    if (size >= kLongestPath) return Fail(win32::Win32Error(ERROR_INSUFFICIENT_BUFFER));
  }
}

}  // namespace base::os
