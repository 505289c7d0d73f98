// Lines the framework logs at verbosity 2 once the server start-up routine has run.
//
// The routine never runs in this tool, so each line is kept here as a deferred callback that
// renders it; the leveled logger's start-up registry is the intended owner of this list once it
// exists. Thread-safe.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace rpc::internal {

// Files `line` to be rendered and logged when the server start-up routine runs.
void Initf(std::function<std::string()> line);

// Renders every line filed so far, in filing order.
std::vector<std::string> RenderDeferredStartupLines();

// Writes an ERROR or WARNING line of the framework to standard error.
void LogError(const std::string& text);
void LogWarning(const std::string& text);

// Writes `text` to standard error and ends the process: a programming error of the caller.
[[noreturn]] void Fatal(const std::string& text);

}  // namespace rpc::internal
