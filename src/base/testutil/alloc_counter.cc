/*
 * Counts allocation requests in one atomic, fed by the replaced global operator new and by
 * callbacks handed to OpenSSL. Both routes take memory from malloc or realloc and give it back
 * with free. Releases are not counted, so the total only grows and a caller measures an operation
 * by the difference between two readings.
 */
#include "base/testutil/alloc_counter.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> allocations{0};

void* Counted(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which the throwing operator new would take for exhausted memory.
  return std::malloc(n == 0 ? 1 : n);
}

void* OpenSslMalloc(std::size_t n, const char*, int) { return Counted(n); }
void* OpenSslRealloc(void* p, std::size_t n, const char*, int) {
  // A resize counts as one allocation, even when the block stays in place.
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(p, n);
}
void OpenSslFree(void* p, const char*, int) { std::free(p); }

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = Counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Counted(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace base::testutil {

std::uint64_t Allocations() { return allocations.load(std::memory_order_relaxed); }

bool CountOpenSslAllocations() { return CRYPTO_set_mem_functions(OpenSslMalloc, OpenSslRealloc, OpenSslFree) == 1; }

}  // namespace base::testutil
