// Whether a process that a test started (or that one of its children started) has ended.
//
// Test code; any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace base::testutil {

// Waits at most `limit` for the process with id `pid` to end; true when it no longer runs (it is
// gone, or it is a zombie waiting for its parent to reap it). For a process that a test knows
// ran: an id that was never used also counts as ended.
bool AwaitProcessEnd(std::int64_t pid, std::chrono::milliseconds limit);

}  // namespace base::testutil
