/*
 * Moves records from calling threads to one writer thread within a byte budget. Log builds a
 * record uncharged, charges it on queueing and wakes the writer, which swaps out the whole queue,
 * writes it without holding a lock and puts the records on the free list. mu_ guards the lists and
 * the budget, hand_mu_ the wake, flush and stop signals; the two are never held together.
 */
#include "rpc/binarylog/binarylog_queue.h"

#include <pthread.h>

#include <utility>

#include "base/log/log.h"
#include "rpc/binarylog/binarylog_counters.h"

namespace rpc {

logQueue::logQueue(std::int64_t bytesMax, WriteFunc write, std::shared_ptr<const base::Clock> clock)
    : write_(std::move(write)),
      clock_(std::move(clock)),
      bytesMax_(bytesMax),
      drop_report_(kDropReportInterval, clock_, [](std::int64_t count, std::string_view cause) {
        base::log::Warningf("rpc: binary log dropped %d entries: %s", count, cause);
      }) {
  thread_ = std::thread([this] { Run(); });
  std::unique_lock lock(hand_mu_);
  writer_id_ = thread_.get_id();
}

logQueue::~logQueue() {
  {
    std::lock_guard lock(hand_mu_);
    stop_ = true;
  }
  hand_cv_.notify_all();
  thread_.join();
}

void logQueue::DiscardFreeLocked(std::int64_t need) {
  while (HeadroomLocked() < need && !free_.empty()) {
    bytesUsed_ -= Charge(*free_.back());
    free_.pop_back();
  }
}

void logQueue::PutFreeIfFitsLocked(std::unique_ptr<logEntry> e) {
  const std::int64_t charge = Charge(*e);
  if (charge > HeadroomLocked()) return;
  bytesUsed_ += charge;
  free_.push_back(std::move(e));
}

void logQueue::CountDrop(std::string_view cause) {
  BinaryLogEntriesDropped().Add(1);
  drop_report_.Add(1, cause);
}

void logQueue::Log(const FillFunc& fill) {
  static constexpr std::string_view kNoRoom = "no room in the queue's budget";
  std::unique_ptr<logEntry> e;
  bool room = true;
  {
    std::lock_guard lock(mu_);
    if (!free_.empty()) {
      e = std::move(free_.back());
      free_.pop_back();
      // The record leaves the budget while it is being built, because fill may change its
      // capacity.
      bytesUsed_ -= Charge(*e);
      if (bytesUsed_ < 0) base::log::Error("BUG: rpc: logQueue bytesUsed < 0");
    }
    DiscardFreeLocked(kMinHeadroom);
    // A new record with a 10240-byte buffer charges 10344, so the 11264 required here leaves 920
    // bytes for growth.
    if (HeadroomLocked() < kMinHeadroom) {
      if (e) PutFreeIfFitsLocked(std::move(e));
      room = false;
    }
  }
  if (!room) {
    CountDrop(kNoRoom);
    return;
  }
  if (e) {
    e->buf.clear();
  } else {
    e = std::make_unique<logEntry>();
    e->buf.reserve(kInitialBuffer);
  }
  if (base::Error err = fill(*e)) {
    binaryLogErr(err);
    std::lock_guard lock(mu_);
    PutFreeIfFitsLocked(std::move(e));
    return;
  }
  {
    std::lock_guard lock(mu_);
    // Worked out and checked afresh, as fill may have grown the buffer and other threads may have
    // used the headroom: 12000 bytes of data charge at least 12104, more than the 11264 checked
    // earlier.
    const std::int64_t charge = Charge(*e);
    DiscardFreeLocked(charge);
    room = HeadroomLocked() >= charge;
    if (room) {
      bytesUsed_ += charge;
      queue_.push_back(std::move(e));
    }
  }
  if (!room) {
    CountDrop(kNoRoom);
    return;
  }
  Wake();
}

// A wake-up offered while the writer is busy is kept, so a record queued during a batch is
// written right after it rather than waiting for a later record or flush.
void logQueue::Wake() {
  {
    std::lock_guard lock(hand_mu_);
    // A wake-up still pending covers this record too, since Run clears wake_ before it swaps the
    // queue out.
    if (wake_) return;
    wake_ = true;
  }
  hand_cv_.notify_all();
}

void logQueue::Flush() {
  if (std::this_thread::get_id() == writer_id_) return;
  FlushWriter();
  drop_report_.Flush();
}

void logQueue::FlushWriter() {
  // Shared with the writer, which may set done after this flush has given up and returned.
  auto request = std::make_shared<FlushRequest>();
  std::unique_lock lock(hand_mu_);
  // idle_ alone is not enough: it stays true until the writer acts on a wake-up or on another
  // flush's request, and request_ holds only one.
  if (!clock_->WaitFor(lock, hand_cv_, kFlushWait, [&] { return stop_ || (idle_ && !wake_ && !request_); })) {
    base::log::Warningf("rpc: binary log flush gave up after %ds waiting for the writer to take it", std::int64_t{kFlushWait.count()});
    return;
  }
  if (stop_) return;
  request_ = request;
  hand_cv_.notify_all();
  if (!clock_->WaitFor(lock, hand_cv_, kFlushWait, [&] { return request->done || stop_; })) {
    base::log::Warningf("rpc: binary log flush gave up after %ds waiting for the writer to finish", std::int64_t{kFlushWait.count()});
  }
}

void logQueue::Run() {
  ::pthread_setname_np(::pthread_self(), "binlog-writer");
  std::vector<std::unique_ptr<logEntry>> batch;
  bool refused = false;  // the last write failed
  while (true) {
    std::shared_ptr<FlushRequest> request;
    {
      std::unique_lock lock(hand_mu_);
      idle_ = true;
      hand_cv_.notify_all();
      hand_cv_.wait(lock, [&] { return stop_ || wake_ || request_; });
      if (stop_) return;
      idle_ = false;
      wake_ = false;
      request = std::exchange(request_, nullptr);
    }
    {
      std::lock_guard lock(mu_);
      batch.swap(queue_);
    }
    for (auto& e : batch) {
      if (base::Error err = write_(*e)) {
        CountDrop(err.message());
        refused = true;
      } else if (std::exchange(refused, false)) {
        // Writing resumes: the refused records are named now, not when the interval ends.
        drop_report_.Flush();
      }
      // Taken per record, so that a written one can be reused while the rest of the batch is still
      // going out.
      std::lock_guard lock(mu_);
      free_.push_back(std::move(e));  // its charge stays in bytesUsed_
    }
    // Removes the null pointers left by the moves, which the next swap would otherwise put into
    // queue_.
    batch.clear();
    // The batch was swapped out after the request was taken, so whatever was queued before that
    // flush has been handed to write_ by now.
    if (request) {
      std::lock_guard lock(hand_mu_);
      request->done = true;
      hand_cv_.notify_all();
    }
  }
}

std::int64_t logQueue::BytesUsedForTest() const {
  std::lock_guard lock(mu_);
  return bytesUsed_;
}

std::size_t logQueue::FreeCountForTest() const {
  std::lock_guard lock(mu_);
  return free_.size();
}

}  // namespace rpc
