// base::RunInBackground: short background tasks on a process-wide pool of reusable threads.
//
// A task runs on an idle thread of the pool when one is waiting, otherwise on a new thread, so a
// task that blocks (a write to a slow socket) never holds up another task. A thread that has
// found no task for a while ends, so an idle process keeps no threads. Thread-safe.
#pragma once

#include <functional>

namespace base {

// Runs `task` once on a pool thread. REQUIRES: `task` is not empty; it must not throw.
void RunInBackground(std::function<void()> task);

}  // namespace base
