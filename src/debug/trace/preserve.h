// How a request's span survives when work is detached from the request: the detached work gets
// a child span of its own, finished when that work ends, so it never ends the request's span.
#pragma once

#include <any>

#include "debug/detach/detach.h"

namespace debug::trace {

// The preserve function of kSpanKey: a new local child "detach.FromContext" of the stored Span*,
// given as a Span*, with its Finish as the clean-up, which keeps the child alive; nothing for a
// value that holds no span.
detach::Preserved PreserveSpan(const std::any& value);

}  // namespace debug::trace
