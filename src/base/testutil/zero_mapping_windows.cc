// Commits read-only pages, which Windows hands out zeroed.
#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>

#include "base/testutil/zero_mapping.h"

namespace base::testutil {

ZeroMapping::ZeroMapping(std::size_t size)
    : size_(size), data_(::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY)) {}

ZeroMapping::~ZeroMapping() {
  // MEM_RELEASE requires size 0 and frees the whole reservation.
  if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
}

}  // namespace base::testutil
