// base::RunInBackground: short background tasks on a process-wide pool of reusable threads.
//
// A task runs on an idle thread of the pool when one is waiting, otherwise on a new thread, so a
// task that blocks (a write to a slow socket) never holds up another task. A thread that has
// found no task for a while ends, so an idle process keeps no threads. When no thread is idle and
// the system refuses a new one (a limit on threads or processes), the task is not run and the
// caller gets the error: the pool neither queues a task behind another nor waits for a thread.
// Thread-safe.
#pragma once

#include <functional>

#include "base/error.h"

namespace base {

// What RunInBackground returns, wrapped with the system's reason, when it could not start a task.
inline constexpr Sentinel kErrNoThread{"cannot start a thread"};

// Runs `task` once on a pool thread. Fails with kErrNoThread when no thread is idle and none can
// be started; `task` is then destroyed before the call returns, without having run.
// REQUIRES: `task` is not empty; it must not throw.
Error RunInBackground(std::function<void()> task);

// For tests: once `after` more tasks have started as usual, the next `n` find no idle thread and
// the system refuses each a new one, as under a thread limit. Replaces an earlier request; n = 0
// lets every task start again.
void RefuseThreadStartsForTest(int n, int after = 0);

}  // namespace base
