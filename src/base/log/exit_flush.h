// The logger's exit side: the hook that base::Exit runs at every exit, and the flush that the
// fatal sequence runs before it aborts. Both run the exit flush once per process: it registers
// the coverage writer, the extra exit flush (when one is set) and the file sink's flush as flush
// handlers, then runs every handler newest first within 10 seconds. An exit that meets an exit
// flush already under way (on another thread, or from a flush handler) writes
//   Waiting 15s on a previous flush to finish, caller: <stack>
// and waits for it at most 15 seconds: when it has finished, "Done waiting ..." and a pause of
// 15 seconds in which the first exit ends the process with its status; otherwise "Gave up
// waiting ...". Nothing waits longer. Any thread may call these.
#pragma once

#include <functional>
#include <memory>

#include "base/clock.h"

namespace base::log {

// Installs the exit hook with base::SetExitFlush; a second call aborts the process with
// "HalvaneRegisterExitFunction called more than once".
void RegisterExitHook();

// The fatal sequence's flush: unless handlers are running now, runs the exit flush if no other
// exit flush has started.
void FlushAtExit();

// The file sink's flush from INFO, which the exit flush registers last (so it runs first).
// REQUIRES: called while the process starts.
void SetExitFileFlush(std::function<void()> flush);
// An extra function that the exit flush registers before the file sink's flush; none by default.
// REQUIRES: called while the process starts.
void SetExtraExitFlush(std::function<void()> flush);
// The clock of the exit flush's limit and of the waits of a second exit (tests).
// REQUIRES: called before any exit begins.
void SetExitClockForTest(std::shared_ptr<const Clock> clock);

}  // namespace base::log
