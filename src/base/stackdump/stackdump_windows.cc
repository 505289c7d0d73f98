// Windows: the return addresses come from the system's unwinder (RtlCaptureStackBackTrace, over
// the unwind tables that the compiler puts in every x86-64 executable). MinGW's GCC has no
// libbacktrace and the executable carries no symbolizer, so frames are not named: every frame
// renders as "?" with its address ("?\n\tpc=0x..."), and Stack::Frames gives frames without a
// function, file or line.
#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>

#include "base/stackdump/platform.h"

namespace base::stackdump::internal {

int RawBacktrace(void** buffer, int size) {
  return ::RtlCaptureStackBackTrace(0, static_cast<DWORD>(size), buffer, nullptr);
}

Resolved Resolve(std::uintptr_t) { return Resolved(); }

}  // namespace base::stackdump::internal
