// The zone's rules of the moment's year (GetTimeZoneInformationForYear) turn the moment into
// the zone's civil time (SystemTimeToTzSpecificLocalTime); the offset is the difference. Windows
// counts from 1601, so earlier moments have no zone here. wine lacks
// SystemTimeToTzSpecificLocalTimeEx, which would do both steps.
#include <windows.h>

#include <cstdint>
#include <string_view>

#include "base/build/build.h"
#include "base/build/internal/zone_database.h"
#include "base/os/win32.h"

namespace base::build::internal {
namespace {

constexpr std::wstring_view kLosAngeles = L"Pacific Standard Time";
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10000000;  // FILETIME counts 100 ns

std::int64_t SecondsOf(const FILETIME& t) {
  const std::uint64_t ticks = (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970;
}

}  // namespace

Result<std::string> FormatInLosAngeles(TimePoint t) {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  DWORD index = 0;
  for (;; ++index) {
    const DWORD rc = ::EnumDynamicTimeZoneInformation(index, &zone);
    if (rc == ERROR_NO_MORE_ITEMS) return Fail(Error("the system has no zone Pacific Standard Time"));
    if (rc != ERROR_SUCCESS) return Fail(os::win32::Win32Error(rc));
    if (std::wstring_view(zone.TimeZoneKeyName) == kLosAngeles) break;
  }
  const std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  if (seconds < -kSecondsFrom1601To1970) return Fail(Error("a moment before 1601 has no Windows zone"));
  const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + kSecondsFrom1601To1970) * kTicksPerSecond;
  const FILETIME utc_time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, civil{};
  TIME_ZONE_INFORMATION rules{};
  FILETIME civil_time{};
  if (!::FileTimeToSystemTime(&utc_time, &utc) || !::GetTimeZoneInformationForYear(utc.wYear, &zone, &rules) ||
      !::SystemTimeToTzSpecificLocalTime(&rules, &utc, &civil) || !::SystemTimeToFileTime(&civil, &civil_time)) {
    return Fail(os::win32::LastWin32Error());
  }
  return FormatWithOffset(t, SecondsOf(civil_time) - seconds);
}

}  // namespace base::build::internal
