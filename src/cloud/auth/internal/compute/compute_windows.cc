// The manufacturer on Windows: PowerShell's Win32_BIOS listing, from the PowerShell program of
// the system folder that GetSystemDirectoryW names (not from SystemRoot, PATH or the working
// folder, which the user or a planted file could change).
#include "cloud/auth/internal/compute/compute.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/os/win32.h"

namespace cloud::auth::internal::compute {
namespace {

base::Result<std::string> SystemFolder() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const UINT n = ::GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
    if (n == 0) return base::Fail(base::Errorf("cannot find the system folder: %v", base::os::win32::LastWin32Error()));
    if (n < buf.size()) return base::os::win32::Narrow(std::wstring_view(buf.data(), n));
    buf.resize(n);  // n counts the terminating null when the buffer was too small
  }
}

}  // namespace

Source PlatformSource() {
  auto folder = SystemFolder();
  if (!folder) return Source{"windows", [err = folder.error()] { return base::Result<std::string>(base::Fail(err)); }};
  return ListingSource(PowerShellPath(*folder), kListingTimeLimit);
}

}  // namespace cloud::auth::internal::compute
