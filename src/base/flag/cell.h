// base::flag::Cell<T>: the storage of one option's value.
//
// Options are set on the start-up thread and read from any thread, so the cell is atomic for
// values that fit an atomic (truth values, numbers, durations) and guarded by a mutex for the
// others (texts, lists). Load and Store may be called from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>

namespace base::flag {

// Values that do not fit an atomic: a copy under a mutex.
template <class T>
class Cell {
 public:
  explicit Cell(T v = T()) : v_(std::move(v)) {}
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;

  T Load() const {
    std::lock_guard<std::mutex> l(mu_);
    return v_;
  }
  void Store(T v) {
    std::lock_guard<std::mutex> l(mu_);
    v_ = std::move(v);
  }

 private:
  mutable std::mutex mu_;
  T v_;
};

template <class T>
  requires std::is_trivially_copyable_v<T> && std::atomic<T>::is_always_lock_free
class Cell<T> {
 public:
  explicit Cell(T v = T()) : v_(v) {}
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;

  T Load() const { return v_.load(std::memory_order_acquire); }
  void Store(T v) { v_.store(v, std::memory_order_release); }

 private:
  std::atomic<T> v_;
};

}  // namespace base::flag
