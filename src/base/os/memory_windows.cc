/*
 * Gives free heap memory back through the C run-time; callers get no result.
 */
#include <malloc.h>

#include "base/os/memory.h"

namespace base::os {

void TrimHeap() { ::_heapmin(); }

}  // namespace base::os
