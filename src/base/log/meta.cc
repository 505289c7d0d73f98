#include "base/log/meta.h"

#include <unistd.h>

namespace base::log {

std::int64_t CurrentThreadId() {
  thread_local const std::int64_t id = gettid();
  return id;
}

}  // namespace base::log
