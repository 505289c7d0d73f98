/*
 * Reports how the program was started. A version request prints the program name and build summary
 * to standard output and exits; otherwise the process id, working directory, timezone, build
 * summary and recorded arguments go out as log entries.
 */
#include "base/log/startup.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>

#include "base/build/build.h"
#include "base/exit.h"
#include "base/flag/flag.h"
#include "base/format.h"
#include "base/log/internal/recorded_args.h"
#include "base/log/log.h"
#include "base/log/settings.h"
#include "base/os/path.h"
#include "base/os/time.h"
#include "base/strings.h"

namespace base::log {
namespace {

std::string ZoneText() {
  const std::optional<os::LocalCivilTime> local = os::LocalTime(std::time(nullptr));
  const std::int64_t off = local ? local->utc_offset : 0;
  // The sign is printed apart from the magnitude: an offset of -12600 seconds gives 210 minutes
  // and "-03:30". Without a local time the offset is +00:00.
  const std::int64_t mins = (off < 0 ? -off : off) / 60;
  return Sprintf("%s (currently UTC %s%02d:%02d)", local ? local->zone : "", off < 0 ? "-" : "+", mins / 60,
                 mins % 60);
}

}  // namespace

std::string ProgramName() {
  return std::string(os::LastPathElement(flag::CommandLine().name()));
}

void RunStartupFunction() {
  const Settings& s = TheSettings();
  // Tested before silent_init, so a version request is answered even when the banner is silenced.
  if (s.version.Load()) {
    std::cout << ProgramName() << "\n" << build::Summary("") << "\n";
    base::Exit(0);
  }
  if (s.silent_init.Load()) return;
  Infof("Process id %d", static_cast<std::int64_t>(::getpid()));
  char cwd[4096];
  // Fails, among other reasons, when the path and its terminator exceed the buffer.
  if (::getcwd(cwd, sizeof cwd) != nullptr) {
    Infof("Current working directory %s", cwd);
  } else {
    V(1).Infof("getcwd failed: %v", MakeSystemError(errno));
  }
  Infof("Current timezone is %s", ZoneText());
  Infof("%s", TrimSpace(build::Summary("")));
  Infof("Command line arguments:");
  const std::vector<std::string> args = internal::RecordedArguments();
  for (std::size_t i = 0; i < args.size(); ++i) Infof(" argv[%d]: '%s'", i, args[i]);
}

}  // namespace base::log
