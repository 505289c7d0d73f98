/*
 * Maps zero pages privately, without reserving swap for them.
 */
#include <sys/mman.h>

#include "base/testutil/zero_mapping.h"

namespace base::testutil {

ZeroMapping::ZeroMapping(std::size_t size)
    : size_(size), data_(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {
  // mmap reports failure with a non-null value, but ok() tests for null.
  if (data_ == MAP_FAILED) data_ = nullptr;
}

ZeroMapping::~ZeroMapping() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace base::testutil
