// The account's home directory: the profile folder of this process's access token.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <userenv.h>

#include <string>

#include "base/format.h"
#include "base/os/win32.h"
#include "cloud/platform/process/process.h"

namespace cloud::platform::process {

base::Result<std::string> CurrentUserHomeDir() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return base::Fail(base::Errorf("user: open process token: %v", base::os::win32::LastWin32Error()));
  }
  // The first call has no buffer and only reports the length needed, in wide characters with the
  // terminating null; the second fills a buffer of that length.
  DWORD size = 0;
  ::GetUserProfileDirectoryW(token, nullptr, &size);
  std::wstring dir(size, L'\0');
  // Without a length the second call is skipped, and the error read below is the first call's.
  const bool ok = size > 0 && ::GetUserProfileDirectoryW(token, dir.data(), &size);
  // Read before CloseHandle, which could overwrite the thread's last error.
  const base::Error err = ok ? base::Error() : base::os::win32::LastWin32Error();
  ::CloseHandle(token);
  if (!ok) return base::Fail(base::Errorf("user: profile directory: %v", err));
  // For a path of 10 characters size is 11, so 10 remain.
  dir.resize(size > 0 ? size - 1 : 0);  // without its terminating null
  if (dir.empty()) return base::Fail(base::Error("user: the account has no home directory"));
  return base::os::win32::Narrow(dir);
}

}  // namespace cloud::platform::process
