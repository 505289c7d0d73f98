// The framework's start-up log line: logged at verbosity 2 once the server start-up routine has
// run, and until then filed as a deferred start-up callback.
//
// This tool never runs that routine, so the callbacks stay filed; the process start-up registry
// is meant to own this list once it exists. Thread-safe.
#pragma once

#include <functional>
#include <source_location>
#include <string>

namespace rpc::internal {

// Logs `line()` at INFO for `where` when verbosity 2 is on there: now if the start-up routine
// has run, else when the deferred callbacks run. `line` is rendered only when logged.
void Initf(const std::source_location& where, std::function<std::string()> line);

// Runs the deferred callbacks in filing order and forgets them.
void RunDeferredStartupCallbacks();

}  // namespace rpc::internal
