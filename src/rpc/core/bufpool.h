// Frame buffers and their pools: buffers of fourteen power-of-two capacity classes, 1 KiB to
// 8 MiB, kept for reuse so that frames are built and read without a fresh allocation each time.
//
// A Buffer has a length and a fixed capacity; its bytes are not initialised. It is held through a
// BufferPtr, whose ownership may be shared (a frame being written shares its buffer with the
// ordered writer); only a buffer held by one owner alone goes back to a pool. The pools are safe
// to use from several threads at once and drop what they cannot keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytes.h"

namespace rpc {

class Buffer {
 public:
  // A buffer of length 0 with room for `capacity` uninitialised bytes.
  explicit Buffer(std::size_t capacity);
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // REQUIRES: n <= capacity(). New bytes are not initialised.
  void resize(std::size_t n);
  std::span<std::uint8_t> span() { return {data(), size_}; }
  base::ByteView view() const { return {data(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_;
};

using BufferPtr = std::shared_ptr<Buffer>;

// The capacities of the pooled classes: class k holds buffers of 1024 << k bytes.
inline constexpr int kBufferClasses = 14;
inline constexpr std::size_t kSmallestPooledBuffer = 1024;
inline constexpr std::size_t kLargestPooledBuffer = kSmallestPooledBuffer << (kBufferClasses - 1);  // 8 MiB

// A buffer of length n. For 1 <= n <= 8 MiB it comes from the pool of the smallest class that
// holds n (or is new with that class's capacity); n = 0 and n above 8 MiB get exactly n bytes of
// capacity and bypass the pools. A pooled buffer found smaller than its class is dropped with an
// ERROR line beginning "BUG: " and replaced.
BufferPtr bufalloc(std::size_t n);

// Gives `buf` back: to its class when its capacity is a class size and nothing else holds it;
// otherwise it is freed when its last holder lets go. Clears `buf`; a null buffer is ignored.
void buffree(BufferPtr& buf);

// Makes `buf` hold n bytes, keeping its first min(n, size) bytes: in place when its capacity
// allows and nothing else holds it, else in a new buffer from bufalloc (the old one is freed).
// A null `buf` becomes bufalloc(n).
void bufresize(BufferPtr& buf, std::size_t n);

namespace internal {
// For tests: puts `buf` into the pool of class k as it is, whatever its capacity.
void bufpoolPutForTest(int k, BufferPtr buf);
}  // namespace internal

}  // namespace rpc
