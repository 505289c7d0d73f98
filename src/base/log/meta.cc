/*
 * Looks up the thread id once per thread and keeps it in a thread-local, so later calls skip the
 * system query.
 */
#include "base/log/meta.h"

#include "base/os/thread.h"

namespace base::log {

std::int64_t CurrentThreadId() {
  thread_local const std::int64_t id = os::CurrentThreadId();
  return id;
}

}  // namespace base::log
