// compute: whether this process runs on one of the maker's cloud VMs, judged by the machine's
// BIOS manufacturer.
//
// OnVessra reads the manufacturer once per process and keeps the answer; concurrent first
// callers wait for the one read. On Linux the manufacturer is /sys/class/dmi/id/bios_vendor; on
// Windows it is the "Manufacturer" line of PowerShell's Win32_BIOS listing. A manufacturer that
// cannot be read is logged on the standard logger and counts as "not on a VM".
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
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

// The PowerShell program under the Windows folder `system_root` (%SystemRoot%), named by its
// absolute path so that no program found on PATH or in the working directory is started in its
// place, and its one argument.
std::vector<std::string> PowerShellCommand(std::string_view system_root);

// The manufacturer sources of the platforms. Linux: the firmware's vendor file as read.
base::Result<std::string> LinuxManufacturer();
// Windows: runs PowerShellCommand(%SystemRoot%, "C:\Windows" when unset) and reads its listing.
base::Result<std::string> WindowsManufacturer(const base::ContextPtr& ctx);

// What OnVessra consults; replaced by tests through compute/testing.
struct Source {
  // The operating system's name, as IsRunningOnHVRK takes it.
  std::string os;
  std::function<base::Result<std::string>()> manufacturer;
};
// The source of this platform.
Source PlatformSource();

}  // namespace cloud::auth::internal::compute
