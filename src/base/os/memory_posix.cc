/*
 * Gives free heap memory back through glibc, asking for 0 bytes of padding to stay at the top.
 */
#include <malloc.h>

#include "base/os/memory.h"

namespace base::os {

void TrimHeap() { ::malloc_trim(0); }

}  // namespace base::os
