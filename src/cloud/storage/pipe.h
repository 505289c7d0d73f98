// A synchronous in-memory pipe between the caller of an upload and the task that sends it, and
// the signal that a task has ended.
//
// The pipe holds no buffer of its own: a write waits until reads have taken all of its bytes.
// Closing the writing end ends the content (reads then give base::kErrEOF, or the error the
// writer closed with); closing the reading end with an error fails pending and later writes with
// it. One thread writes and one thread reads at a time; the two ends may live on different
// threads and share the pipe's state, so either end may outlive the other.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include "base/error.h"
#include "base/reader.h"
#include "base/result.h"

namespace cloud::storage {

struct pipeState;

class PipeWriter {
 public:
  explicit PipeWriter(std::shared_ptr<pipeState> p) : p_(std::move(p)) {}
  // A writing end destroyed before it was closed fails the upload with
  // "storage: writer destroyed before Close", so the reading end never waits forever.
  ~PipeWriter();
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  // Waits until reads have taken all of `data`; the reading end's error when it was closed
  // first (the bytes taken before that are lost to the caller's count), base::kErrClosedPipe
  // after this end was closed.
  base::Result<std::size_t> Write(std::span<const std::uint8_t> data);
  // Ends the content; reads give base::kErrEOF once they have taken every written byte.
  base::Error Close() { return CloseWithError({}); }
  // Ends the content with `err` (the empty error: the ordinary end) for the reading end.
  base::Error CloseWithError(base::Error err);

 private:
  std::shared_ptr<pipeState> p_;
};

class PipeReader final : public base::Reader {
 public:
  explicit PipeReader(std::shared_ptr<pipeState> p) : p_(std::move(p)) {}
  // Closes this end with base::kErrClosedPipe when it was not closed.
  ~PipeReader() override;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  // Waits for written bytes; the writing end's close error, or base::kErrEOF, once it closed.
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
  // Fails the writing end's pending and later writes with `err` (the empty error:
  // base::kErrClosedPipe).
  void CloseWithError(base::Error err);

 private:
  std::shared_ptr<pipeState> p_;
};

// The two ends of a new pipe.
std::pair<std::unique_ptr<PipeReader>, std::unique_ptr<PipeWriter>> newPipe();

// Closed once, when a task ends; any thread may wait for it or look at it.
class doneSignal {
 public:
  void Close();
  bool Closed() const;
  void Wait() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace cloud::storage
