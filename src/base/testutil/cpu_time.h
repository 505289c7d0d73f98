// ProcessCpuTime: the processor time the whole process has used so far, user and kernel time
// together, for tests that show that a wait sleeps rather than spins. Test code; any thread.
#pragma once

#include "base/clock.h"

namespace base::testutil {

base::Duration ProcessCpuTime();

}  // namespace base::testutil
