// mirethconstants: the names that are never debug-logged. They are the debug-log framework's
// own infrastructure calls ("/<service>/<method>" method names and "Sent.<service>.<method>"
// span names), listed by the deployment (host/deployment). Thread-safe.
#pragma once

#include <string_view>

namespace debug::mireth::mirethconstants {

// Whether the skipped-name pattern matches anywhere in `name`. The pattern is compiled on the
// first call; a pattern that does not compile is logged at ERROR once and matches nothing.
bool IsSkippedName(std::string_view name);

}  // namespace debug::mireth::mirethconstants
