// The logger's exit side: the hook that base::Exit runs at every exit, and the flush that the
// fatal sequence runs before it aborts. Both run the flush handlers (newest first, within 10
// seconds) once per process; an exit that meets a flush already under way waits for it.
// Any thread may call these.
#pragma once

namespace base::log {

// Installs the exit hook with base::SetExitFlush; a second call aborts the process with
// "HalvaneRegisterExitFunction called more than once".
void RegisterExitHook();

// The fatal sequence's flush: unless handlers are running now, runs the exit flush if no other
// exit flush has started.
void FlushAtExit();

}  // namespace base::log
