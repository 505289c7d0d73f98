#include "base/os/thread.h"

#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>

namespace base::os {

std::int64_t CurrentThreadId() { return ::GetCurrentThreadId(); }

}  // namespace base::os
