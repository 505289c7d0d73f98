/*
 * Passes bytes from a writing end to a reading end through one buffer of fixed size, allocated
 * when the pipe is made. Both ends point back to the pipe and share its head and tail: a write
 * appends at the tail, a read takes from the head. Neither blocks, so the writer has to run before
 * the reader, and a full or empty pipe is reported at once.
 */
#include "cloud/transport/ssa/record/testing/memory_pipe.h"

#include <algorithm>
#include <cstring>

#include "base/io.h"
#include "cloud/transport/ssa/netconn/testing/stub_conn.h"

namespace cloud::transport::ssa::record::testing {

class MemoryPipe::End final : public netconn::testing::StubConn {
 public:
  End(MemoryPipe* pipe, bool writer) : pipe_(pipe), writer_(writer) {}
  netconn::IoResult Read(std::span<std::uint8_t> buf) override {
    MemoryPipe& p = *pipe_;
    // Each end works in one direction; the writing end has nothing to read and reports EOF.
    if (writer_ || p.head_ == p.tail_) return {0, base::kErrEOF};
    std::size_t n = std::min(buf.size(), p.tail_ - p.head_);
    std::memcpy(buf.data(), p.buf_.get() + p.head_, n);
    p.head_ += n;
    // A drained pipe starts again at offset 0, so the next write has the whole capacity without
    // moving anything.
    if (p.head_ == p.tail_) p.head_ = p.tail_ = 0;
    return {n, base::Error()};
  }
  netconn::IoResult Write(base::ByteView data) override {
    MemoryPipe& p = *pipe_;
    if (!writer_) return {0, netconn::kErrClosed};
    if (p.head_ > 0) {
      std::memmove(p.buf_.get(), p.buf_.get() + p.head_, p.tail_ - p.head_);
      // The tail is lowered before the head is cleared, since it needs the old head.
      p.tail_ -= p.head_;
      p.head_ = 0;
    }
    // In a pipe of 10 bytes holding 7, a write of 5 stores 3 and returns 3 with the short-write
    // error.
    std::size_t n = std::min(data.size(), p.capacity_ - p.tail_);
    std::memcpy(p.buf_.get() + p.tail_, data.data(), n);
    p.tail_ += n;
    return {n, n == data.size() ? base::Error() : base::Error(base::kErrShortWrite)};
  }

 private:
  MemoryPipe* pipe_;
  bool writer_;
};

// The buffer is left uninitialised; reads stay below the tail, so they see only bytes that a write
// has put there.
MemoryPipe::MemoryPipe(std::size_t capacity) : buf_(new std::uint8_t[capacity]), capacity_(capacity) {}
MemoryPipe::~MemoryPipe() = default;
std::unique_ptr<netconn::Conn> MemoryPipe::WriteEnd() { return std::make_unique<End>(this, true); }
std::unique_ptr<netconn::Conn> MemoryPipe::ReadEnd() { return std::make_unique<End>(this, false); }

}  // namespace cloud::transport::ssa::record::testing
