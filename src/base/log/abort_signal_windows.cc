// Windows' raise(SIGABRT) would end the process at once with the C run-time's own exit code,
// skipping the rest of the fatal sequence; since only termination can be signalled to a Windows
// process, the abort is refused, and the sequence goes on to its stacks and its exit status 2.
#include "base/log/abort_signal.h"

namespace base::log::internal {

base::Error SignalAbort() { return base::Error("not supported by windows"); }

}  // namespace base::log::internal
