/*
 * Puts counting versions of the malloc family in front of glibc's. Allocating calls add one to a
 * shared atomic and pass their arguments on; free forwards without counting, so the figure is
 * blocks taken, not blocks live. Under the sanitizer macros tested here only two constant stubs
 * are built.
 */
#include "heap_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
namespace bench {
std::uint64_t HeapBlocks() { return 0; }
bool HeapCounting() { return false; }
}  // namespace bench
#else
namespace {
// Constant-initialised, so allocations made before constructors run are counted too.
std::atomic<std::uint64_t> blocks{0};
void Count() { blocks.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

// glibc's own allocator entry points, which its public malloc family forwards to.
extern "C" {
void* __libc_malloc(std::size_t n);
void* __libc_calloc(std::size_t count, std::size_t n);
void* __libc_realloc(void* p, std::size_t n);
void* __libc_memalign(std::size_t alignment, std::size_t n);
void __libc_free(void* p);
}

extern "C" {
void* malloc(std::size_t n) {
  Count();
  return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n) {
  Count();
  return __libc_calloc(count, n);
}
// Counts one even when the block is resized in place.
void* realloc(void* p, std::size_t n) {
  Count();
  return __libc_realloc(p, n);
}
void* memalign(std::size_t alignment, std::size_t n) {
  Count();
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
  Count();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  // Rejected before counting: 24, for example, fails because 24 & 23 is 16.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  Count();
  void* p = __libc_memalign(alignment, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}

namespace bench {
std::uint64_t HeapBlocks() { return blocks.load(std::memory_order_relaxed); }
bool HeapCounting() { return true; }
}  // namespace bench
#endif
