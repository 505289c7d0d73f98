/*
 * Splits /proc/self/cmdline at its NUL bytes, which keeps empty arguments; if the file cannot be
 * opened, the result is empty.
 */
#include <fstream>

#include "base/log/internal/recorded_args.h"

namespace base::log::internal {

std::vector<std::string> RecordedArguments() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

}  // namespace base::log::internal
