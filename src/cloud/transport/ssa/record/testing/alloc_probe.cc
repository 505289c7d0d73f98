/*
 * Counts heap allocations by replacing the global operator new and, on request, OpenSSL's memory
 * functions; both lead to malloc and add to one process-wide counter. A test takes the difference
 * between two readings of that counter around the work it measures. The pipe's ends copy through
 * one buffer allocated with the pipe, so moving bytes through them adds nothing to the count.
 */
#include "cloud/transport/ssa/record/testing/alloc_probe.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/io.h"
#include "cloud/transport/ssa/netconn/testing/stub_conn.h"

namespace {

// Constant-initialised, so allocations made by static initialisers before main already find it
// ready. Relaxed order is enough because the number guards no other data.
std::atomic<std::uint64_t> allocations{0};

void* Counted(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which operator new would take for a failure.
  return std::malloc(n == 0 ? 1 : n);
}

void* OpenSslMalloc(std::size_t n, const char*, int) { return Counted(n); }
void* OpenSslRealloc(void* p, std::size_t n, const char*, int) {
  // Each call counts as one allocation, even if the block grows in place.
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(p, n);
}
void OpenSslFree(void* p, const char*, int) { std::free(p); }

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = Counted(n)) return p;
  throw std::bad_alloc();
}
// Goes through the single-object form, so an array is counted once and throws in the same way.
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Counted(n); }
// All the forms of delete end in free, which must match the malloc in Counted; the sized ones have
// no use for the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace cloud::transport::ssa::record::testing {

std::uint64_t Allocations() { return allocations.load(std::memory_order_relaxed); }

// The three functions are set together because a block from one must be fit for the others.
bool CountOpenSslAllocations() { return CRYPTO_set_mem_functions(OpenSslMalloc, OpenSslRealloc, OpenSslFree) == 1; }

class MemoryPipe::End final : public netconn::testing::StubConn {
 public:
  End(MemoryPipe* pipe, bool writer) : pipe_(pipe), writer_(writer) {}
  netconn::IoResult Read(std::span<std::uint8_t> buf) override {
    MemoryPipe& p = *pipe_;
    // The writing end reads as if the pipe were empty.
    if (writer_ || p.head_ == p.tail_) return {0, base::kErrEOF};
    std::size_t n = std::min(buf.size(), p.tail_ - p.head_);
    std::memcpy(buf.data(), p.buf_.get() + p.head_, n);
    p.head_ += n;
    // Going back to the start once drained spares the next write its memmove.
    if (p.head_ == p.tail_) p.head_ = p.tail_ = 0;
    return {n, base::Error()};
  }
  netconn::IoResult Write(base::ByteView data) override {
    MemoryPipe& p = *pipe_;
    if (!writer_) return {0, netconn::kErrClosed};
    if (p.head_ > 0) {
      // Moves unread bytes to the front to gain room; the ranges may overlap, hence memmove. With
      // head 4 and tail 9, five bytes move and tail becomes 5.
      std::memmove(p.buf_.get(), p.buf_.get() + p.head_, p.tail_ - p.head_);
      p.tail_ -= p.head_;
      p.head_ = 0;
    }
    std::size_t n = std::min(data.size(), p.capacity_ - p.tail_);
    std::memcpy(p.buf_.get() + p.tail_, data.data(), n);
    p.tail_ += n;
    // Bytes that do not fit are refused, not queued: the caller learns how many went in, along
    // with a short-write error.
    return {n, n == data.size() ? base::Error() : base::Error(base::kErrShortWrite)};
  }

 private:
  MemoryPipe* pipe_;
  bool writer_;
};

MemoryPipe::MemoryPipe(std::size_t capacity) : buf_(new std::uint8_t[capacity]), capacity_(capacity) {}
MemoryPipe::~MemoryPipe() = default;
std::unique_ptr<netconn::Conn> MemoryPipe::WriteEnd() { return std::make_unique<End>(this, true); }
std::unique_ptr<netconn::Conn> MemoryPipe::ReadEnd() { return std::make_unique<End>(this, false); }

}  // namespace cloud::transport::ssa::record::testing
