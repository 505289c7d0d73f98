// The process start: records the command line and runs every package's Init() once, in
// dependency order (the process foundation first, the tool last).
//
// Call once from main, before any other thread starts.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace halvane {

// `main_init` is the main program's own start-up step; it runs last.
void Start(int argc, char** argv, const std::function<void()>& main_init = {});

// The arguments recorded by Start (argv[0] included), in UTF-8 (base/os/args.h).
const std::vector<std::string>& Argv();

}  // namespace halvane
