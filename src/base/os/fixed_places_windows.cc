// No fixed places: a Linux path names a folder at the root of the current drive, which is
// anyone's (fixed_places.h).
#include "base/os/fixed_places.h"

#include <windows.h>

#include "base/os/win32.h"

namespace base::os {

std::optional<std::string> FixedPlace(std::string_view) { return std::nullopt; }

std::optional<std::string> TemporaryPlace() {
  std::wstring temp(MAX_PATH + 1, L'\0');  // the longest path GetTempPathW gives, its separator included
  const DWORD size = ::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
  if (size == 0 || size > temp.size()) return std::nullopt;
  temp.resize(size);
  if (temp.size() > 3 && temp.back() == L'\\') temp.pop_back();  // "C:\" keeps its separator
  return win32::Narrow(temp);
}

}  // namespace base::os
