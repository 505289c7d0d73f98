// Handing the memory that the allocator holds free back to the system, for a process that has
// just let go of a large amount and may hold its peak for long otherwise. Any thread.
#pragma once

namespace base::os {

// Releases the free memory of the C library's heap to the system (glibc's malloc_trim;
// Windows' C run-time's _heapmin).
void TrimHeap();

}  // namespace base::os
