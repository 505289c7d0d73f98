/*
 * Adds the seconds and nanoseconds of the process-wide CPU clock, which covers all threads.
 */
#include <time.h>

#include "base/testutil/cpu_time.h"

namespace base::testutil {

base::Duration ProcessCpuTime() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace base::testutil
