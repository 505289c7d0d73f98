// The client call path's one limiter of its debug-log failure lines: writing the debug-log span
// into a request's side channel, logging the request, the response and the call's metadata on
// it. All four share it, so that a broken debug-log transport is reported once per 300 s.
#pragma once

#include <string>

namespace base::rate {
struct Sometimes;
}  // namespace base::rate

namespace rpc {

// The shared limiter (interval 300 s); made on first use, never destroyed. Any thread.
base::rate::Sometimes& debugLogSometimes();
// Logs `line` at ERROR level when the shared limiter lets it.
void logDebugLogFailure(const std::string& line);

}  // namespace rpc
