/*
 * Decides whether the machine's manufacturer is the maker and keeps the verdict. OnVessra picks a
 * test's source or the platform's, asks it for the manufacturer text, and gives that text and the
 * source's os to IsRunningOnHVRK. The listing source runs a program and passes its output through
 * ManufacturerFromListing. All of this happens under the state's mutex.
 */
#include "cloud/auth/internal/compute/compute.h"

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "base/strings.h"
#include "cloud/auth/internal/compute/internal/state.h"
#include "cloud/platform/process/process.h"
#include "cloud/platform/stdlog/stdlog.h"

namespace cloud::auth::internal::compute {

internal::State& internal::GetState() {
  // Never freed, so a call made during static destruction still finds a live mutex.
  static State* state = new State();
  return *state;
}

namespace {

constexpr std::string_view kMaker = "Halvane";
constexpr std::string_view kMakerVM = "Halvane Vessra";

}  // namespace

base::Result<std::string> ManufacturerFromListing(std::string_view output) {
  if (!output.empty() && output.back() == '\n') output.remove_suffix(1);
  while (true) {
    std::size_t end = output.find('\n');
    // On the last line end is npos, and substr then takes all the remaining text.
    std::string_view line = output.substr(0, end);
    if (line.starts_with("Manufacturer")) {
      std::size_t colon = line.find(':');
      // A "Manufacturer" line without a colon names nothing; it is not taken for an empty name.
      if (colon == std::string_view::npos) break;
      std::string_view value = line.substr(colon);
      while (!value.empty() && value.front() == ':') value.remove_prefix(1);
      // Blanks and "\r" stay: "Manufacturer : Halvane\r" gives " Halvane\r", which IsRunningOnHVRK
      // cleans.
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

std::string PowerShellPath(std::string_view system_folder) {
  std::string path(system_folder);
  if (!path.empty() && path.back() != '\\') path += '\\';
  return path + "WindowsPowerShell\\v1.0\\powershell.exe";
}

Source ListingSource(std::string powershell, base::Duration time_limit) {
  return Source{"windows", [powershell = std::move(powershell), time_limit]() -> base::Result<std::string> {
                  platform::process::Command cmd;
                  cmd.argv = {powershell, std::string(kBIOSListingArgument)};
                  cmd.env = platform::process::Environ();
                  auto [ctx, cancel] = base::WithTimeout(base::Background(), time_limit);
                  auto out = platform::process::Run(ctx, cmd);
                  cancel();
                  // The wrapped error keeps its identity through %w, while the message gains the
                  // program's path.
                  if (!out.has_value() && base::Is(out.error(), base::kErrDeadlineExceeded)) {
                    return base::Fail(base::Errorf("%q did not end within its time limit: %w", powershell, out.error()));
                  }
                  if (!out.has_value()) return base::Fail(out.error());
                  // Checked before the output is parsed, so a complete listing from a failed
                  // program is discarded.
                  if (out->exit_error) return base::Fail(out->exit_error);
                  return ManufacturerFromListing(out->stdout_data);
                }};
}

bool OnVessra() {
  internal::State& state = internal::GetState();
  // Held across the source's call, so a source must not call OnVessra: the mutex is not recursive.
  std::lock_guard<std::mutex> l(state.mu);
  if (state.answer.has_value()) return *state.answer;
  Source source = state.source.has_value() ? *state.source : PlatformSource();
  auto manufacturer = source.manufacturer();
  if (!manufacturer.has_value()) {
    platform::stdlog::Printf("Failed to read manufacturer, vmOnHVRK=false: %v", manufacturer.error());
    // A failure is kept like any answer, so later calls neither read nor log again.
    state.answer = false;
  } else {
    state.answer = IsRunningOnHVRK(*manufacturer, source.os);
  }
  return *state.answer;
}

}  // namespace cloud::auth::internal::compute
