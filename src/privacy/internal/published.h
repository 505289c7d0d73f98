// Published<T>: a process-wide value replaced whole. Readers load the current value through an
// atomic pointer without locking; a published value never changes again and lives as long as
// the holder, so a pointer a reader loaded stays valid. Writers are serialised by the holder's
// mutex and publish a new value. Meant for values published a few times (at start-up, in
// tests): every value published is kept.
//
// (std::atomic<std::shared_ptr> is not used: libstdc++ 12 releases its lock with a relaxed
// store after a load, so a later store races with the load's read of the pointer.)
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace privacy::internal {

template <class T>
class Published {
 public:
  Published() { Publish(std::make_unique<const T>()); }
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  // The current value; never null.
  const T* Load() const { return current_.load(std::memory_order_acquire); }

  // Calls `fn` on a copy of the current value and publishes the copy when fn returns true.
  // Returns fn's answer. REQUIRES: fn does not use this holder.
  template <class Fn>
  bool Update(Fn&& fn) {
    std::lock_guard lock(mu_);
    auto copy = std::make_unique<T>(*Load());
    if (!std::forward<Fn>(fn)(*copy)) return false;
    Publish(std::move(copy));
    return true;
  }

  // Publishes `value`.
  void Store(T value) {
    std::lock_guard lock(mu_);
    Publish(std::make_unique<const T>(std::move(value)));
  }

 private:
  // REQUIRES: mu_ held, or the constructor running.
  void Publish(std::unique_ptr<const T> value) {
    current_.store(value.get(), std::memory_order_release);
    published_.push_back(std::move(value));
  }

  std::mutex mu_;
  std::atomic<const T*> current_{nullptr};
  std::vector<std::unique_ptr<const T>> published_;  // guarded by mu_
};

}  // namespace privacy::internal
