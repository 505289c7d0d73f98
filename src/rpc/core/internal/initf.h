// The framework's start-up log line: logged at verbosity 2 once the server start-up routine has
// run, and until then registered as a start-up function of that routine (which this tool never
// runs). For the start-up thread, like the registrations that call it.
#pragma once

#include <functional>
#include <source_location>
#include <string>

namespace rpc::internal {

// Logs `line()` at INFO for `where` when verbosity 2 is on there: now if the start-up routine
// has run, else when it runs. `line` is rendered only when logged.
void Initf(const std::source_location& where, std::function<std::string()> line);

}  // namespace rpc::internal
