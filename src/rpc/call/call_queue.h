// rpc::CallQueue: hands items from any number of producers to the one task that runs a call.
//
// A call's event queue (responses from the connection's reader, failures, cancellation) and a
// stream's message queue are CallQueues. Storage is reused: a push that finds no spare room
// first drops the items already taken, and a queue that has been drained starts over at the
// front. An item that the queue drops (a push after Clear, the items Clear takes) is destroyed
// outside the lock, so an item that owns a frame buffer releases it then. Thread-safe; Pop is
// called by one consumer.
//
// The consumer may have the items that arrive while it waits with nothing pending handled on the
// producer's thread instead (SetArrivalHandler), which spares the producer waking it and the
// consumer's own hand-over of what it would have done with them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace rpc {

template <class T>
class CallQueue {
 public:
  // Handles an item in the consumer's place: true when the item is taken, false when it is to be
  // queued (as the handler left it) for the consumer.
  using ArrivalHandler = std::function<bool(T&)>;

  CallQueue() = default;
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  // Appends `item` and wakes the consumer; on a cleared queue `item` is dropped instead. While
  // the consumer waits in Pop with nothing pending and no handler runs, an arrival handler sees
  // `item` first, on this thread.
  void Push(T item) {
    std::unique_lock lock(mu_);
    if (broken_) {
      lock.unlock();
      return;  // `item` is destroyed here, outside the lock
    }
    if (arrival_ && consumerWaiting_ && !handling_ && read_ == list_.size()) {
      handling_ = true;
      lock.unlock();
      const bool taken = arrival_(item);
      lock.lock();
      handling_ = false;
      if (!taken && !broken_) {
        // Ahead of the items pushed while the handler ran.
        list_.insert(list_.begin() + static_cast<std::ptrdiff_t>(read_), std::move(item));
      }
      // The items for the consumer, which Pop held back meanwhile.
      const bool pending = read_ < list_.size();
      lock.unlock();
      if (pending) cv_.notify_one();
      return;
    }
    if (list_.size() == list_.capacity() && read_ > 0) {
      list_.erase(list_.begin(), list_.begin() + static_cast<std::ptrdiff_t>(read_));
      read_ = 0;
    }
    list_.push_back(std::move(item));
    lock.unlock();
    cv_.notify_one();
  }

  // Waits until an item is pending and no arrival handler runs, and takes it.
  // REQUIRES: the queue has not been cleared (nothing is ever pushed onto it again).
  T Pop() {
    std::unique_lock lock(mu_);
    consumerWaiting_ = true;
    cv_.wait(lock, [this] { return read_ < list_.size() && !handling_; });
    consumerWaiting_ = false;
    T item = std::move(list_[read_]);
    list_[read_] = T();
    if (++read_ == list_.size()) {
      list_.clear();
      read_ = 0;
    }
    return item;
  }

  // From now on the items that arrive while the consumer waits in Pop with nothing pending go to
  // `handler` on the pushing thread, one at a time and in their order among the others; an empty
  // handler ends that. The handler runs only while the consumer is inside Pop, which does not
  // return meanwhile, so it may use what the consumer's frame holds. Called by the consumer,
  // outside Pop.
  void SetArrivalHandler(ArrivalHandler handler) {
    std::lock_guard lock(mu_);
    arrival_ = std::move(handler);
  }

  // Breaks the queue for good: drops the pending items and every later push.
  void Clear() {
    std::vector<T> dropped;
    {
      std::lock_guard lock(mu_);
      broken_ = true;
      dropped.swap(list_);
      read_ = 0;
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<T> list_;   // guarded by mu_; the pending items are list_[read_..]
  std::size_t read_ = 0;  // guarded by mu_
  bool broken_ = false;   // guarded by mu_
  // Guarded by mu_: the arrival handler, whether the consumer waits in Pop, whether a handler
  // runs (written only by the producer running it).
  ArrivalHandler arrival_;
  bool consumerWaiting_ = false;
  bool handling_ = false;
};

}  // namespace rpc
