#include "cloud/auth/internal/compute/compute.h"

#include "base/env.h"
#include "base/error.h"
#include "base/format.h"
#include "base/strings.h"
#include "cloud/auth/internal/compute/internal/state.h"
#include "cloud/platform/file/file.h"
#include "cloud/platform/process/process.h"
#include "cloud/platform/stdlog/stdlog.h"

namespace cloud::auth::internal::compute {

internal::State& internal::GetState() {
  static State* state = new State();
  return *state;
}

namespace {

constexpr const char* kBIOSVendorFile = "/sys/class/dmi/id/bios_vendor";
constexpr std::string_view kMaker = "Halvane";
constexpr std::string_view kMakerVM = "Halvane Vessra";

}  // namespace

base::Result<std::string> ManufacturerFromListing(std::string_view output) {
  if (!output.empty() && output.back() == '\n') output.remove_suffix(1);
  while (true) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (line.starts_with("Manufacturer")) {
      std::size_t colon = line.find(':');
      // A "Manufacturer" line without a colon names nothing; it is not taken for an empty name.
      if (colon == std::string_view::npos) break;
      std::string_view value = line.substr(colon);
      while (!value.empty() && value.front() == ':') value.remove_prefix(1);
      return std::string(value);
    }
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return base::Fail(base::Errorf("cannot determine the machine's manufacturer"));
}

bool IsRunningOnHVRK(std::string_view manufacturer, std::string_view os) {
  if (os == "windows") {
    std::string squeezed;
    for (char c : manufacturer) {
      if (c != ' ' && c != '\n' && c != '\r') squeezed.push_back(c);
    }
    return squeezed == kMaker;
  }
  if (os == "linux") {
    std::string_view name = base::TrimSpace(manufacturer);
    return name == kMaker || name == kMakerVM;
  }
  return false;
}

std::vector<std::string> PowerShellCommand(std::string_view system_root) {
  return {std::string(system_root) + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
          "Get-WmiObject -Class Win32_BIOS"};
}

base::Result<std::string> LinuxManufacturer() {
  return platform::file::ReadFile(kBIOSVendorFile, platform::file::kMaxDocumentSize);
}

base::Result<std::string> WindowsManufacturer(const base::ContextPtr& ctx) {
  std::string root = base::Getenv("SystemRoot");
  if (root.empty()) root = "C:\\Windows";
  platform::process::Command cmd;
  cmd.argv = PowerShellCommand(root);
  cmd.env = platform::process::Environ();
  auto out = platform::process::Run(ctx, cmd);
  if (!out.has_value()) return base::Fail(out.error());
  if (out->exit_error) return base::Fail(out->exit_error);
  return ManufacturerFromListing(out->stdout_data);
}

Source PlatformSource() {
#if defined(_WIN32)
  return Source{"windows", [] { return WindowsManufacturer(base::Background()); }};
#elif defined(__linux__)
  return Source{"linux", [] { return LinuxManufacturer(); }};
#else
  return Source{"other", [] { return base::Result<std::string>(std::string()); }};
#endif
}

bool OnVessra() {
  internal::State& state = internal::GetState();
  std::lock_guard<std::mutex> l(state.mu);
  if (state.answer.has_value()) return *state.answer;
  Source source = state.source.has_value() ? *state.source : PlatformSource();
  auto manufacturer = source.manufacturer();
  if (!manufacturer.has_value()) {
    platform::stdlog::Printf("Failed to read manufacturer, vmOnHVRK=false: %v", manufacturer.error());
    state.answer = false;
  } else {
    state.answer = IsRunningOnHVRK(*manufacturer, source.os);
  }
  return *state.answer;
}

}  // namespace cloud::auth::internal::compute
