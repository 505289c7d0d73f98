// Truth values read from the process environment the way the fault-injection library reads its
// switches. Any thread may call BoolFromEnv while no thread changes the environment.
#pragma once

#include <string_view>

#include "base/result.h"

namespace rpc::observability::faults::envvar {

// Scans the environment entries in order; for the first whose name (the part before the first
// "=") equals `name`, parses the lower-cased value as a boolean ("1", "t", "true", "0", "f",
// "false" in any case) and returns the parser's error as it is. Without such an entry: `def`.
base::Result<bool> BoolFromEnv(std::string_view name, bool def);

}  // namespace rpc::observability::faults::envvar
