// The calling thread's id as the operating system numbers it (the kernel's thread id, as ps
// and debuggers show it), for log lines and stack texts. Any thread.
#pragma once

#include <cstdint>

namespace base::os {

std::int64_t CurrentThreadId();

}  // namespace base::os
