// rpc::CallQueue: hands items from any number of producers to the one task that runs a call.
//
// A call's event queue (responses from the connection's reader, failures, cancellation) and a
// stream's message queue are CallQueues. Storage is reused: a push that finds no spare room
// first drops the items already taken, and a queue that has been drained starts over at the
// front. An item that the queue drops (a push after Clear, the items Clear takes) is destroyed
// outside the lock, so an item that owns a frame buffer releases it then. Thread-safe; Pop is
// called by one consumer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace rpc {

template <class T>
class CallQueue {
 public:
  CallQueue() = default;
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  // Appends `item` and wakes the consumer; on a cleared queue `item` is dropped instead.
  void Push(T item) {
    std::unique_lock lock(mu_);
    if (broken_) {
      lock.unlock();
      return;  // `item` is destroyed here, outside the lock
    }
    if (list_.size() == list_.capacity() && read_ > 0) {
      list_.erase(list_.begin(), list_.begin() + static_cast<std::ptrdiff_t>(read_));
      read_ = 0;
    }
    list_.push_back(std::move(item));
    lock.unlock();
    cv_.notify_one();
  }

  // Waits until an item is pending and takes it.
  // REQUIRES: the queue has not been cleared (nothing is ever pushed onto it again).
  T Pop() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return read_ < list_.size(); });
    T item = std::move(list_[read_]);
    list_[read_] = T();
    if (++read_ == list_.size()) {
      list_.clear();
      read_ = 0;
    }
    return item;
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
};

}  // namespace rpc
