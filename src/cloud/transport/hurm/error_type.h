// The names by which telemetry reports the kind of an error ("error.type" when nothing better
// is known, "exception.type"): one fixed text per error class, the same in every build and on
// every compiler, so dashboards and alerts can match them.
//
// Pure functions; any thread.
#pragma once

#include <string_view>

#include "base/error.h"

namespace cloud::transport::hurm {

// The name of an HTTP API error (halvaneapi::Error).
inline constexpr std::string_view kHTTPAPIErrorTypeName = "*halvaneapi.Error";

// The name of the kind of `err`'s outermost link:
//   "*halvaneapi.Error"   an HTTP API error reply
//   "*apierror.APIError"  an API error with typed details
//   "*status.Error"       a gRPC or generic status
//   "*url.Error"          an HTTP transport failure or a URL that does not parse
//   "*fs.PathError", "syscall.Errno", "*strconv.NumError"  file, system-call and number errors
//   "context.deadlineExceededError"  the context deadline itself
//   "*fmt.wrapError"      any other error that wraps a cause
//   "*errors.errorString" any other error (the cancellation, end-of-data and other sentinels too)
// "" for the empty error.
std::string_view ErrorTypeName(const base::Error& err);

}  // namespace cloud::transport::hurm
