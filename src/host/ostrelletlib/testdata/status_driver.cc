// A program for the status-file tests: installs the task-status writer as a task does at start,
// declares no option and parses its command line, so that a bad option or a help request ends
// it through the parser's report.
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/flag/flag.h"
#include "host/ostrelletlib/ostrelletlib.h"

int main(int argc, char** argv) {
  base::flag::Init(std::vector<std::string>(argv, argv + argc));
  host::ostrelletlib::Init();
  base::flag::Parse();
  base::Exit(0);
}
