/*
 * Hands bytes straight from a writing thread to a reading thread without a buffer, and lets
 * threads wait for a task to end. Write publishes a pointer to its caller's bytes in the shared
 * pipeState and sleeps; reads copy pieces out, and the one that takes the last byte wakes it.
 * Closing an end records an error there and wakes the other side.
 */
#include "cloud/storage/pipe.h"

#include <algorithm>
#include <cstring>

#include "base/eof.h"
#include "base/format.h"
#include "base/io.h"

namespace cloud::storage {

struct pipeState {
  std::mutex mu;
  // Serves both directions: the writer waits for left to reach 0, the reader for it to leave 0 or
  // for the close.
  std::condition_variable cv;
  // The bytes of the pending write not taken yet.
  const std::uint8_t* data = nullptr;
  std::size_t left = 0;
  bool writerClosed = false;
  base::Error writerErr;  // what reads give once the writer closed and every byte was taken
  bool readerClosed = false;
  base::Error readerErr;  // what writes give once the reader closed
};

PipeWriter::~PipeWriter() {
  bool closed;
  {
    // The lock must be gone before CloseWithError, which takes the same non-recursive mutex.
    std::lock_guard lock(p_->mu);
    closed = p_->writerClosed;
  }
  if (!closed) (void)CloseWithError(base::Errorf("storage: writer destroyed before Close"));
}

base::Result<std::size_t> PipeWriter::Write(std::span<const std::uint8_t> data) {
  std::unique_lock lock(p_->mu);
  if (p_->writerClosed) return base::Fail(base::Error(base::kErrClosedPipe));
  if (p_->readerClosed) return base::Fail(p_->readerErr);
  if (data.empty()) return std::size_t{0};
  p_->data = data.data();
  p_->left = data.size();
  p_->cv.notify_all();
  p_->cv.wait(lock, [&] { return p_->left == 0 || p_->readerClosed; });
  // Bytes still left mean the reader closed midway; if it closed after taking the last byte, the
  // write succeeds.
  if (p_->left != 0) {
    p_->data = nullptr;
    p_->left = 0;
    return base::Fail(p_->readerErr);
  }
  p_->data = nullptr;
  return data.size();
}

base::Error PipeWriter::CloseWithError(base::Error err) {
  std::lock_guard lock(p_->mu);
  if (p_->writerClosed) return {};
  p_->writerClosed = true;
  p_->writerErr = err ? std::move(err) : base::Error(base::kErrEOF);
  p_->cv.notify_all();
  return {};
}

PipeReader::~PipeReader() { CloseWithError({}); }

base::Result<std::size_t> PipeReader::Read(std::span<std::uint8_t> buf) {
  std::unique_lock lock(p_->mu);
  if (p_->readerClosed) return base::Fail(base::Error(base::kErrClosedPipe));
  if (buf.empty()) return std::size_t{0};
  p_->cv.wait(lock, [&] { return p_->left != 0 || p_->writerClosed; });
  if (p_->left == 0) return base::Fail(p_->writerErr);
  // A 10-byte write read through a 4-byte buffer goes out as 4, 4 and 2, and only the third read
  // wakes the writer.
  const std::size_t n = std::min(buf.size(), p_->left);
  std::memcpy(buf.data(), p_->data, n);
  p_->data += n;
  p_->left -= n;
  if (p_->left == 0) p_->cv.notify_all();
  return n;
}

void PipeReader::CloseWithError(base::Error err) {
  std::lock_guard lock(p_->mu);
  if (p_->readerClosed) return;
  p_->readerClosed = true;
  // The first close wins, and an empty error is replaced so that a failed write has an error to
  // give.
  p_->readerErr = err ? std::move(err) : base::Error(base::kErrClosedPipe);
  p_->cv.notify_all();
}

std::pair<std::unique_ptr<PipeReader>, std::unique_ptr<PipeWriter>> newPipe() {
  auto p = std::make_shared<pipeState>();
  return {std::make_unique<PipeReader>(p), std::make_unique<PipeWriter>(p)};
}

void doneSignal::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

bool doneSignal::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void doneSignal::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_; });
}

}  // namespace cloud::storage
