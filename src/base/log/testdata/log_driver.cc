// Starts the logger the way a program does (options, environment, sinks), parses the command
// line, logs one line at each of three kinds and exits with status 0; with the argument
// "startup" it first runs the logger's start-up function; see below for "flush" and "fatal". Used by options_test.
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/flag/flag.h"
#include "base/log/init.h"
#include "base/log/log.h"
#include "base/log/startup.h"
#include "base/log/stderr_sink.h"
#include "base/registry/registry.h"

int main(int argc, char** argv) {
  base::flag::Init(std::vector<std::string>(argv, argv + argc));
  base::log::Init();
  base::flag::Parse();
  // "startup" runs the logger's start-up function as the full server start-up routine would.
  const std::string mode = base::flag::Args().empty() ? "" : base::flag::Args()[0];
  if (mode == "startup") base::log::RunStartupFunction();
  // "flush" and "fatal" register a flush handler that reports each run; "fatal" ends with a
  // FATAL entry.
  if (mode == "flush" || mode == "fatal") {
    halvane::registry::OnFlush([] { base::log::WriteAll(2, "flush handler ran\n"); });
  }
  if (mode == "fatal") base::log::Fatal("giving up");
  base::log::Info("plain");
  base::log::V(1).Info("verbose");
  base::log::Warning("warned");
  base::Exit(0);
}
