// rpc::cancelStatusSlot: where a call keeps the status of its first cancellation.
//
// Read and set from any of the call's tasks without the call's lock: the context watch cancels a
// call while the finishing call holds that lock and waits for the watch. The slot has a lock of
// its own, held only to copy or replace the pointer and never while calling out, so it may be
// taken under any other lock. (A lock rather than std::atomic<std::shared_ptr>, whose libstdc++
// 12 form releases its internal lock after a load without ordering that load's read of the
// pointer before the next store's write.) Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "base/status/status.h"

namespace rpc {

class cancelStatusSlot {
 public:
  using Ptr = std::shared_ptr<const base::status::Status>;

  cancelStatusSlot() = default;
  cancelStatusSlot(const cancelStatusSlot&) = delete;
  cancelStatusSlot& operator=(const cancelStatusSlot&) = delete;

  // The status of the first cancellation; null while the call is not cancelled.
  Ptr load() const {
    std::lock_guard lock(mu_);
    return status_;
  }

  // Replaces the status, for a caller that decides the first cancellation under a lock of its own.
  void store(Ptr status) {
    std::lock_guard lock(mu_);
    status_.swap(status);
  }

  // Sets `status` when no cancellation is set yet; reports whether it did.
  bool setFirst(Ptr status) {
    std::lock_guard lock(mu_);
    if (status_ != nullptr) return false;
    status_ = std::move(status);
    return true;
  }

 private:
  mutable std::mutex mu_;
  Ptr status_;
};

}  // namespace rpc
