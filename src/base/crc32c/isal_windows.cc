/*
 * Hands out the address of the linked-in function, so the result is never null.
 */
#include <isa-l/crc.h>

#include "base/crc32c/isal.h"

namespace base::crc32c::internal {

IsalCrc Isal() { return &::crc32_iscsi; }

}  // namespace base::crc32c::internal
