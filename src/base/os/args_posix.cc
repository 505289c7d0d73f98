/*
 * Copies argv[0] through argv[argc - 1] into owned strings, bytes unchanged.
 */
#include "base/os/args.h"

namespace base::os {

std::vector<std::string> ProcessArguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace base::os
