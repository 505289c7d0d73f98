/*
 * Answers with the kernel's thread id, through the C library's gettid.
 */
#include "base/os/thread.h"

#include <unistd.h>

namespace base::os {

std::int64_t CurrentThreadId() { return gettid(); }

}  // namespace base::os
