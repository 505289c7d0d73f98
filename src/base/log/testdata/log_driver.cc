// Starts the logger the way a program does (options, environment, sinks), parses the command
// line, logs one line at each of three kinds and exits with status 0; with the argument
// "startup" it first runs the logger's start-up function. Used by options_test.
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/flag/flag.h"
#include "base/log/init.h"
#include "base/log/log.h"
#include "base/log/startup.h"

int main(int argc, char** argv) {
  base::flag::Init(std::vector<std::string>(argv, argv + argc));
  base::log::Init();
  base::flag::Parse();
  // "startup" runs the logger's start-up function as the full server start-up routine would.
  if (!base::flag::Args().empty() && base::flag::Args()[0] == "startup") base::log::RunStartupFunction();
  base::log::Info("plain");
  base::log::V(1).Info("verbose");
  base::log::Warning("warned");
  base::Exit(0);
}
