// Anonymous mappings that take no memory until touched are POSIX's.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "base/crc32c/crc32c.h"

namespace base::crc32c {
namespace {

// An input longer than an int can count (ISA-L's length type) is folded whole: the same value
// as two calls that each stay below it. Untouched anonymous pages read as zeros without taking
// memory.
TEST(Crc32cTest, InputBeyondIntRange) {
  const std::size_t n = (std::size_t{1} << 31) + 4099;
  void* mem = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  const std::span<const std::uint8_t> zeros(static_cast<const std::uint8_t*>(mem), n);
  const std::size_t half = n / 2;
  EXPECT_EQ(Value(zeros), Extend(Value(zeros.first(half)), zeros.subspan(half)));
  munmap(mem, n);
}

}  // namespace
}  // namespace base::crc32c
