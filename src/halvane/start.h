// The process start: records the command line and runs every package's Init() once, in
// dependency order (the process foundation first, the tool last).
//
// Call once from main, before any other thread starts.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace halvane {

void Start(int argc, char** argv);

// The arguments recorded by Start (argv[0] included).
const std::vector<std::string>& Argv();

}  // namespace halvane
