// The system-information hint on Windows: the product name that the registry keeps for the
// current hardware configuration.
#include "cloud/auth/metadata/internal/hooks.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <string>

#include "base/os/win32.h"

namespace cloud::auth::metadata::internal {
namespace {

constexpr std::string_view kHardwareConfigKey = "SYSTEM\\HardwareConfig\\Current";
constexpr const wchar_t* kProductNameValue = L"SystemProductName";

// The text value `name` of the open key `key`, or nothing when it is absent or no text.
std::optional<std::wstring> ReadText(HKEY key, const wchar_t* name) {
  std::wstring text(64, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const LSTATUS rc = ::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &size);
    if (rc == ERROR_MORE_DATA) {
      // Too small: `size` now says how much room the value needs.
      text.assign(size / sizeof(wchar_t) + 1, L'\0');
      continue;
    }
    if (rc != ERROR_SUCCESS) return std::nullopt;
    text.resize(size / sizeof(wchar_t));
    if (const std::size_t end = text.find(L'\0'); end != std::wstring::npos) text.resize(end);
    return text;
  }
}

}  // namespace

bool RegistryProductNameSuggestsVM(std::string_view key) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, base::os::win32::Widen(key).c_str(), 0, KEY_READ, &opened) !=
      ERROR_SUCCESS) {
    return false;
  }
  const std::optional<std::wstring> name = ReadText(opened, kProductNameValue);
  ::RegCloseKey(opened);
  return name.has_value() && ProductNameSuggestsVM(base::os::win32::Narrow(*name));
}

bool SystemInfoHint() { return RegistryProductNameSuggestsVM(kHardwareConfigKey); }

}  // namespace cloud::auth::metadata::internal
