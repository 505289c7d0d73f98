#include "rpc/core/writer_list.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "base/exectrace/exectrace.h"
#include "base/executor/executor.h"
#include "base/log/log.h"
#include "rpc/core/errors.h"

namespace rpc {

// One queued frame. Its fields are guarded by the list's mutex.
struct WriterList::Ticket {
  // Closed once the frame was written (or its write failed). Made only for a caller that waits
  // for a batch to write the frame, before the lock is let go; none for a frame written at once
  // on the caller's thread or only enqueued, which nobody waits for.
  std::optional<base::Signal> done;
  bool started = false;              // the batch has begun writing the frame
  bool timeout = false;              // the caller stopped waiting
  std::uint8_t refcnt = 0;           // one for the waiting caller, one for the list
  Frame pkt;
  base::Error err;  // the socket write's error
  base::ContextPtr ctx;
  Ticket* next = nullptr;
};

struct WriterList::State : std::enable_shared_from_this<WriterList::State> {
  explicit State(std::shared_ptr<FrameWriter> out) : out(std::move(out)) {}
  ~State() {
    while (free != nullptr) delete std::exchange(free, free->next);
  }

  // A ticket for `frame`, without a done signal, from the free list or, outside the lock, new.
  Ticket* NewTicket(std::unique_lock<std::mutex>& lock, Frame frame) {
    Ticket* t = free;
    if (t != nullptr) {
      free = t->next;
      t->next = nullptr;
    } else {
      lock.unlock();
      t = new Ticket();
      lock.lock();
    }
    t->pkt = std::move(frame);
    return t;
  }

  // Drops one reference; the last one resets the ticket onto the free list. REQUIRES: mu held.
  void Unref(Ticket* t) {
    if (--t->refcnt > 0) return;
    t->done.reset();
    t->started = false;
    t->timeout = false;
    t->pkt = Frame();
    t->err = base::Error();
    t->ctx = nullptr;
    t->next = free;
    free = t;
  }

  // Writes `t`'s frame with the lock let go meanwhile; returns the write's error.
  // REQUIRES: `lock` holds mu.
  base::Error WriteOne(std::unique_lock<std::mutex>& lock, Ticket* t) {
    t->started = true;
    Frame frame = std::move(t->pkt);
    base::ContextPtr ctx = t->ctx;
    lock.unlock();
    base::Error err;
    base::exectrace::WithRegion(ctx, "writeBatch", [&] { err = out->Write(frame.bytes); });
    frame = Frame();
    lock.lock();
    return err;
  }

  // The caller's own frame `t`, first on a list that no batch is writing: writes what the
  // socket takes at once on the caller's thread. True when that was all of it and `t` is gone
  // from the list (a batch then starts for the frames queued behind it meanwhile); otherwise
  // `t` stays first with the rest of its bytes, marked started once any went.
  // REQUIRES: `lock` holds mu; `t` is the head, with the caller's and the list's references.
  bool TryWriteHead(std::unique_lock<std::mutex>& lock, Ticket* t) {
    const base::ByteView bytes = t->pkt.bytes;
    lock.unlock();
    const std::size_t n = out->TryWrite(bytes);
    lock.lock();
    if (n < bytes.size()) {
      t->pkt.bytes = bytes.subspan(n);
      if (n > 0) t->started = true;
      return false;
    }
    head = t->next;
    if (head == nullptr) tail = nullptr;
    --queued;
    Unref(t);
    Unref(t);
    const bool more = head != nullptr;
    lock.unlock();
    if (more) StartBatch();
    return true;
  }

  // Starts the batch task for the tickets from the head on; when it cannot start, fails them all
  // with the executor's error and abandons the destination. REQUIRES: mu not held; the list is not
  // empty and no batch runs.
  void StartBatch() {
    const base::Error refused = base::RunInBackground([self = this->shared_from_this()] { WriteBatch(self); });
    if (!refused) return;
    const base::Error err = NoThreadStatus("a connection's frame writer", refused).Err();
    base::log::Warningf("%v; the connection is abandoned", err);
    {
      std::lock_guard lock(mu);
      while (head != nullptr) {
        Ticket* t = std::exchange(head, head->next);
        t->next = nullptr;
        if (!t->timeout) {
          t->err = err;
          if (t->done) t->done->Close();
        }
        Unref(t);
      }
      tail = nullptr;
      queued = 0;
    }
    out->Abandon(err);
  }

  // The batch task: writes the head's frame, then every frame queued behind it, until none is
  // left. The head stays first in the list while the task runs, so a caller that finds the list
  // non-empty only appends.
  static void WriteBatch(const std::shared_ptr<State>& self) {
    State& s = *self;
    std::unique_lock lock(s.mu);
    Ticket* head = s.head;
    if (!head->timeout || head->started) {  // a frame begun by its caller is finished whole
      head->err = s.WriteOne(lock, head);
      if (head->done) head->done->Close();
    }
    while (head->next != nullptr) {
      Ticket* t = head->next;
      head->next = t->next;
      if (s.tail == t) s.tail = head;
      --s.queued;
      if (!t->timeout) {
        base::Error err = s.WriteOne(lock, t);
        if (!t->timeout) {
          t->err = std::move(err);
          if (t->done) t->done->Close();
        }
      }
      s.Unref(t);
    }
    s.head = nullptr;
    s.tail = nullptr;
    --s.queued;
    s.Unref(head);
  }

  const std::shared_ptr<FrameWriter> out;
  mutable std::mutex mu;
  Ticket* head = nullptr;  // guarded by mu
  Ticket* tail = nullptr;  // guarded by mu
  Ticket* free = nullptr;  // guarded by mu; recycled tickets, linked through next
  std::size_t queued = 0;  // guarded by mu; tickets from head to tail
};

WriterList::WriterList(std::shared_ptr<FrameWriter> out) : state_(std::make_shared<State>(std::move(out))) {}

WriterList::~WriterList() = default;

std::size_t WriterList::Queued() const {
  std::lock_guard lock(state_->mu);
  return state_->queued;
}

base::Error WriterList::Write(const base::ContextPtr& ctx, Frame frame, const base::Signal* timeout) {
  return Queue(ctx, std::move(frame), timeout, false);
}

void WriterList::EnqueueWrite(Frame frame) { (void)Queue(nullptr, std::move(frame), nullptr, true); }

base::Error WriterList::Queue(const base::ContextPtr& ctx, Frame frame, const base::Signal* timeout,
                              bool enqueue_only) {
  if (frame.bytes.empty()) return {};
  if ((timeout != nullptr && timeout->Closed()) || (ctx != nullptr && ctx->Err())) return kErrTimeoutWaitingToWrite;

  State& s = *state_;
  std::unique_lock lock(s.mu);
  Ticket* t = s.NewTicket(lock, std::move(frame));
  t->ctx = ctx;
  t->refcnt += 2;
  if (s.tail != nullptr) {
    s.tail->next = t;
  } else {
    s.head = t;
  }
  s.tail = t;
  ++s.queued;
  const bool start_batch = s.head == t;
  auto start = [&] {
    if (start_batch) s.StartBatch();
  };
  if (enqueue_only) {
    s.Unref(t);
    lock.unlock();
    start();
    return {};
  }
  if (start_batch && s.TryWriteHead(lock, t)) return {};
  const base::Signal done = t->done.emplace();
  lock.unlock();
  start();

  // Wait for the first of: the frame written, the time-out, the context's end.
  base::Signal wake;
  auto wake_up = [wake] { wake.Close(); };
  base::StopFunc stop_done = done.OnClose(wake_up);
  base::StopFunc stop_timeout = timeout != nullptr ? timeout->OnClose(wake_up) : base::StopFunc();
  base::StopFunc stop_ctx = ctx != nullptr ? base::AfterDone(ctx, wake_up) : base::StopFunc();
  wake.Wait();
  for (const base::StopFunc* stop : {&stop_done, &stop_timeout, &stop_ctx}) {
    if (*stop) (*stop)();
  }

  Frame dropped;  // released after the lock
  lock.lock();
  if (done.Closed()) {
    base::Error err = t->err;
    s.Unref(t);
    return err;
  }
  t->timeout = true;
  const bool started = t->started;
  if (!started) dropped = std::move(t->pkt);
  s.Unref(t);
  lock.unlock();
  return started ? kErrTimeoutWhileWriting : kErrTimeoutWaitingToWrite;
}

}  // namespace rpc
