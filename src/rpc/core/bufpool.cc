/*
 * Hands out shared byte buffers, recycling those with power-of-two capacities through one free
 * list per size class. bufalloc takes from a class, buffree gives back to it, and bufresize uses
 * both when a buffer cannot be resized in place.
 */
#include "rpc/core/bufpool.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/free_list.h"
#include "base/log/log.h"

namespace rpc {
namespace {

// What one class keeps: up to 4 MiB of buffers, at least one and at most 64.
constexpr std::size_t kClassBudget = std::size_t{4} << 20;
constexpr std::size_t kMaxKept = 64;

// Allocated once and never destroyed, so buffers can still be returned while static objects are
// being torn down.
std::array<base::FreeList<BufferPtr>, kBufferClasses>& Classes() {
  static auto* classes = new std::array<base::FreeList<BufferPtr>, kBufferClasses>();
  return *classes;
}

std::size_t ClassSize(int k) { return kSmallestPooledBuffer << k; }

// The 64 KiB class keeps 64 buffers and the 1 MiB class 4; for 8 MiB the division gives 0, which
// is raised to 1.
std::size_t MaxKept(int k) { return std::clamp<std::size_t>(kClassBudget / ClassSize(k), 1, kMaxKept); }

// The smallest class that holds n, for 1 <= n <= 8 MiB.
int ClassOf(std::size_t n) {
  // 1024 gives 10 bits and class 0, 1025 gives 11 bits and class 1. Zero would wrap around, so
  // bufalloc handles it beforehand.
  const int bits = std::bit_width(n - 1);  // ceil(log2 n)
  return std::max(bits - 10, 0);
}

}  // namespace

Buffer::Buffer(std::size_t capacity)
    : bytes_(capacity == 0 ? nullptr : new std::uint8_t[capacity]), capacity_(capacity) {}

void Buffer::resize(std::size_t n) {
  if (n > capacity_) base::log::Fatalf("Buffer::resize(%d) beyond capacity %d", n, capacity_);
  size_ = n;
}

BufferPtr bufalloc(std::size_t n) {
  if (n == 0 || n > kLargestPooledBuffer) {
    auto buf = std::make_shared<Buffer>(n);
    buf->resize(n);
    return buf;
  }
  const int k = ClassOf(n);
  BufferPtr buf = Classes()[k].Take();
  // A buffer below its class size could make the resize further down fatal, so it is dropped and a
  // new one made.
  if (buf != nullptr && buf->capacity() < ClassSize(k)) {
    base::log::Errorf("BUG: found buf size %d in buffer cache for size %d", buf->capacity(), ClassSize(k));
    buf = nullptr;
  }
  if (buf == nullptr) buf = std::make_shared<Buffer>(ClassSize(k));
  buf->resize(n);
  return buf;
}

void buffree(BufferPtr& buf) {
  if (buf == nullptr) return;
  const std::size_t cap = buf->capacity();
  // With another holder left, recycling would hand out memory still in use, so only this reference
  // is dropped.
  if (buf.use_count() == 1 && cap >= kSmallestPooledBuffer && cap <= kLargestPooledBuffer &&
      std::has_single_bit(cap)) {
    const int k = std::countr_zero(cap) - 10;
    Classes()[k].Keep(buf, MaxKept(k));
  }
  buf = nullptr;
}

void bufresize(BufferPtr& buf, std::size_t n) {
  // A shared buffer is not resized in place, since its other holders would see the size change; it
  // is copied instead.
  if (buf != nullptr && n <= buf->capacity() && buf.use_count() == 1) {
    buf->resize(n);
    return;
  }
  BufferPtr grown = bufalloc(n);
  if (buf != nullptr) {
    const std::size_t keep = std::min(n, buf->size());
    if (keep > 0) std::memcpy(grown->data(), buf->data(), keep);
    buffree(buf);
  }
  buf = std::move(grown);
}

namespace internal {
// Skips the capacity check and the usual limit, so a test can plant a buffer of the wrong size in
// a class.
void bufpoolPutForTest(int k, BufferPtr buf) { Classes()[k].Keep(buf, SIZE_MAX); }
}  // namespace internal

}  // namespace rpc
