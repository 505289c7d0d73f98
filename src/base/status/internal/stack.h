// The calling thread's stack as text, for statuses made while util_status_save_stack_trace is
// set. Callable from any thread.
#pragma once

#include <string>

namespace base::status::internal {

// Every frame of the calling thread, one per line (the frames of this function excluded).
std::string CurrentStack();

}  // namespace base::status::internal
