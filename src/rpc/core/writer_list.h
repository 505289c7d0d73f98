// rpc::WriterList: whole frames from any number of callers written to one socket, one at a time
// and in the order the callers queued them.
//
// A caller queues a ticket for its frame. A waiting caller that finds the list empty first
// writes what the socket takes without waiting on its own thread (FrameWriter::TryWrite), so an
// uncontended frame costs no hand-over; the rest of it, or a ticket queued without waiting,
// starts a batch task (on the shared background pool, base/executor) that writes the queued
// frames back to back until the list is empty; callers that arrive meanwhile only append. A
// caller may stop waiting (its time-out signal closes or its context ends): a frame whose write
// has not begun is then never written, and one already being written is finished whole, so
// frames never interleave.
// A batch task that cannot be started (no thread for it) fails every frame queued with the
// resource status (NoThreadStatus, errors.h) and abandons the destination (FrameWriter::Abandon):
// a frame may be partly written and the queued ones are lost, so the connection must not carry on.
// Each ticket shares ownership of its frame's bytes with the batch, so a caller that gave up may
// drop its own reference at once. Thread-safe.
#pragma once

#include <cstddef>
#include <memory>

#include "base/bytes.h"
#include "base/context.h"
#include "base/error.h"
#include "base/signal/signal.h"

namespace rpc {

// The caller stopped waiting before its frame's write began; the frame is never written.
inline constexpr base::Sentinel kErrTimeoutWaitingToWrite{"timeout waiting to write"};
// The caller stopped waiting while its frame was being written; the frame is still written whole.
inline constexpr base::Sentinel kErrTimeoutWhileWriting{"timeout while writing"};

// Where the frames of a writer list go: the connection's socket. Called by one task at a time.
class FrameWriter {
 public:
  virtual ~FrameWriter() = default;
  // Writes all of `frame`, or returns the error that stopped it.
  virtual base::Error Write(base::ByteView frame) = 0;
  // Writes what the socket takes without waiting and returns its length: a prefix of `frame`,
  // 0 when it would wait or has failed (Write then reports the failure). Default: nothing.
  virtual std::size_t TryWrite(base::ByteView) { return 0; }
  // The frames queued could not be written, for `why`: ends the destination, so that the
  // connection's reader sees it go. Called outside the list's lock. Default: nothing.
  virtual void Abandon(const base::Error& /*why*/) {}
};

// One frame's bytes and what keeps them alive while the batch writes them.
struct Frame {
  base::ByteView bytes;
  std::shared_ptr<const void> owner;

  Frame() = default;
  Frame(base::ByteView bytes, std::shared_ptr<const void> owner) : bytes(bytes), owner(std::move(owner)) {}
  explicit Frame(std::shared_ptr<const base::Bytes> bytes) : bytes(*bytes), owner(std::move(bytes)) {}
};

class WriterList {
 public:
  // REQUIRES: `out` is not null.
  explicit WriterList(std::shared_ptr<FrameWriter> out);
  ~WriterList();
  WriterList(const WriterList&) = delete;
  WriterList& operator=(const WriterList&) = delete;

  // Queues `frame` and waits until it is written, or until `timeout` (may be null) closes or
  // `ctx` (may be null) ends. Returns the socket write's error (empty on success),
  // kErrTimeoutWaitingToWrite (also at once, without queueing, when the wait has already ended),
  // kErrTimeoutWhileWriting, or the resource status when no batch task could be started for the
  // frame. An empty frame succeeds at once.
  base::Error Write(const base::ContextPtr& ctx, Frame frame, const base::Signal* timeout);
  // Queues `frame` without waiting; its write's outcome is not reported.
  void EnqueueWrite(Frame frame);
  // The number of tickets in the list: the frame being written, the frames queued behind it, and
  // those whose callers gave up but that the batch has not yet passed.
  std::size_t Queued() const;

 private:
  struct Ticket;
  struct State;
  base::Error Queue(const base::ContextPtr& ctx, Frame frame, const base::Signal* timeout, bool enqueue_only);

  std::shared_ptr<State> state_;  // shared with a running batch task
};

}  // namespace rpc
