// The fatal sequence's abort step: the process sends itself the abort signal (SIGABRT), with the
// signal's default action restored and the signal unblocked in the calling thread, so that it
// ends the process; the call then sleeps 10 seconds and blocks for good while the signal acts.
// It returns only when the signal cannot be sent, with the error: on Windows, where a process
// can signal only its termination, always ("not supported by windows").
#pragma once

#include "base/error.h"

namespace base::log::internal {

base::Error SignalAbort();

}  // namespace base::log::internal
