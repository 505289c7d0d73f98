// ReplaceableClock: a package's clock, the real one until a test puts another in its place.
//
// Get may be called from any thread without a lock; Replace is for tests, while no other thread
// uses the package (a replaced clock stays alive until it is replaced again).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "base/clock.h"

namespace base {

class ReplaceableClock {
 public:
  const Clock& Get() const { return *current_.load(std::memory_order_acquire); }

  // Puts `clock` in place; returns the clock it replaced.
  std::shared_ptr<const Clock> Replace(std::shared_ptr<const Clock> clock) {
    std::lock_guard lock(mu_);
    current_.store(clock.get(), std::memory_order_release);
    return std::exchange(owner_, std::move(clock));
  }

 private:
  std::mutex mu_;
  std::shared_ptr<const Clock> owner_ = RealClock();  // guarded by mu_
  std::atomic<const Clock*> current_{owner_.get()};
};

}  // namespace base
