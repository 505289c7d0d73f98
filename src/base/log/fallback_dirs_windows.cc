// The user's temporary folder as GetTempPathW gives it (from TMP, TEMP or USERPROFILE), without
// its trailing separator.
#include "base/log/fallback_dirs.h"

#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>

#include "base/os/win32.h"

namespace base::log::internal {

std::vector<std::string> FallbackLogDirs() {
  std::wstring temp(MAX_PATH + 1, L'\0');  // the longest path GetTempPathW gives, its separator included
  const DWORD size = ::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
  if (size == 0 || size > temp.size()) return {};
  temp.resize(size);
  if (temp.size() > 3 && temp.back() == L'\\') temp.pop_back();  // "C:\" keeps its separator
  return {os::win32::Narrow(temp)};
}

}  // namespace base::log::internal
