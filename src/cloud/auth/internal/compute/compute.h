// compute: whether this process runs on one of the maker's cloud VMs, judged by the machine's
// BIOS manufacturer.
//
// OnVessra reads the manufacturer once per process and keeps the answer; concurrent first
// callers wait for the one read. On Linux the manufacturer is /sys/class/dmi/id/bios_vendor; on
// Windows it is the "Manufacturer" line of PowerShell's Win32_BIOS listing. A manufacturer that
// cannot be read is logged on the standard logger and counts as "not on a VM".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace cloud::auth::internal::compute {

// True when the machine's BIOS manufacturer names the maker. Evaluated once per process.
bool OnVessra();

// The manufacturer in the PowerShell listing `output`: the text after the first ":" of the first
// line that begins with "Manufacturer" (lines split at "\n" after one trailing "\n" is dropped),
// without its leading ":" characters. No such line, or no ":" on it:
// "cannot determine the machine's manufacturer".
base::Result<std::string> ManufacturerFromListing(std::string_view output);

// Whether `manufacturer` names the maker on the operating system `os` ("windows", "linux"; any
// other system answers false). Windows: the text without any blank, "\n" or "\r" is "Halvane".
// Linux: the text without surrounding white space is "Halvane" or "Halvane Vessra".
bool IsRunningOnHVRK(std::string_view manufacturer, std::string_view os);

// The PowerShell program in the Windows system folder `system_folder` (as GetSystemDirectoryW
// gives it, "C:\Windows\System32"), by its absolute path, so that no program found on PATH or
// in the working folder is started in its place; and its one argument.
std::string PowerShellPath(std::string_view system_folder);
inline constexpr std::string_view kBIOSListingArgument = "Get-WmiObject -Class Win32_BIOS";

// How long the PowerShell listing may take before the check gives up on it (and stops it).
inline constexpr base::Duration kListingTimeLimit = std::chrono::seconds(10);

// What OnVessra consults; replaced by tests through compute/testing.
struct Source {
  // The operating system's name, as IsRunningOnHVRK takes it.
  std::string os;
  std::function<base::Result<std::string>()> manufacturer;
};

// The Windows source: runs `powershell` (an absolute path) with kBIOSListingArgument, directly
// (no shell), with this process's environment, for at most `time_limit`, and takes the
// manufacturer from its listing. A program that cannot be started, that ends with a status other
// than 0 or that runs past the limit (it is then stopped) is an error.
Source ListingSource(std::string powershell, base::Duration time_limit);

// The source of this platform. Linux: the firmware's vendor file, /sys/class/dmi/id/bios_vendor,
// as read. Windows: ListingSource of the PowerShell program in the system folder, with
// kListingTimeLimit. Other systems: a source that names no maker.
Source PlatformSource();

}  // namespace cloud::auth::internal::compute
