// KeptPool<T>: a free list of reusable objects that are never freed. It grows to its high-water
// mark and stays there, so a stale pointer to one of its objects always reaches a live object
// (which the object's own state, such as a generation, tells from its next life). For objects
// that late readers may still reach through an index after their owner let them go.
//
// Take and Put may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace base {

template <class T>
class KeptPool {
 public:
  // A free object, or a new default-made one when none is free.
  T* Take() {
    std::lock_guard lock(mu_);
    if (!free_.empty()) {
      T* t = free_.back();
      free_.pop_back();
      return t;
    }
    made_.push_back(std::make_unique<T>());
    return made_.back().get();
  }
  // Makes `t` free again. REQUIRES: `t` came from Take and is not free.
  void Put(T* t) {
    std::lock_guard lock(mu_);
    free_.push_back(t);
  }

 private:
  std::mutex mu_;
  std::vector<T*> free_;                  // guarded by mu_
  std::vector<std::unique_ptr<T>> made_;  // guarded by mu_; every object made, never shrinks
};

}  // namespace base
