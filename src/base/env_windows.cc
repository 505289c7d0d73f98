// Windows keeps the environment in UTF-16, in the process's environment block, which programs
// the process starts inherit. The C run-time's getenv reads a copy of it made at start-up in the
// ANSI code page, which holds "José" in bytes that are not UTF-8 and "山田" as "??" where the code
// page lacks it; so the variables are read and written here through the wide calls on the block
// itself, and converted from and to UTF-8 once.
//
// The C run-time keeps two copies beside the block, a wide one (_wgetenv) and a narrow one in the
// ANSI code page (getenv, environ), which third-party libraries read. SetEnv and UnsetEnv change
// them too, through _wputenv_s, so that they stay in step with every change made here; a value
// outside the ANSI code page reaches the narrow copy only as that code page can hold it.
#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>

#include <stdlib.h>

#include "base/env.h"
#include "base/os/win32.h"

namespace base {

using os::win32::Narrow;
using os::win32::Widen;

std::optional<std::string> LookupEnv(const char* name) {
  const std::wstring wide_name = Widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // A value that fits gives its length; one that does not, the size it needs (its terminating
    // zero included), and it may have grown again before the next call.
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);
  }
}

void SetEnv(const char* name, const std::string& value) {
  const std::wstring wide_name = Widen(name);
  const std::wstring wide_value = Widen(value);
  ::_wputenv_s(wide_name.c_str(), wide_value.c_str());
  ::SetEnvironmentVariableW(wide_name.c_str(), value.empty() ? nullptr : wide_value.c_str());
}

void UnsetEnv(const char* name) {
  const std::wstring wide_name = Widen(name);
  ::_wputenv_s(wide_name.c_str(), L"");
  ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
}

}  // namespace base
