// ConfigHolder: one process-wide configuration message, replaced whole. Readers load the
// current message through an atomic pointer without locking; a published message never changes
// again and lives as long as the process, so a pointer a reader loaded stays valid. Updates are
// serialised by the holder's mutex and work on a private copy.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/status/status.h"

namespace privacy::privacycontextdefaults {

template <class M>
class ConfigHolder {
 public:
  ConfigHolder() { Publish(std::make_unique<const M>()); }
  ConfigHolder(const ConfigHolder&) = delete;
  ConfigHolder& operator=(const ConfigHolder&) = delete;

  // The current message; never null.
  const M* Load() const { return current_.load(std::memory_order_acquire); }

  // Calls `fn` on a deep copy of the current message; publishes the copy when fn's status is OK
  // and returns OK, else drops it and returns fn's status.
  base::status::Status Update(const std::function<base::status::Status(M&)>& fn) {
    std::lock_guard lock(update_mu_);
    auto copy = std::make_unique<M>(*Load());
    base::status::Status status = fn(*copy);
    if (!status.ok()) return status;
    Publish(std::move(copy));
    return base::status::Status();
  }

  // Publishes `message` as it is.
  void Store(M message) {
    std::lock_guard lock(update_mu_);
    Publish(std::make_unique<const M>(std::move(message)));
  }

 private:
  // REQUIRES: update_mu_ held, or the constructor running.
  void Publish(std::unique_ptr<const M> message) {
    current_.store(message.get(), std::memory_order_release);
    published_.push_back(std::move(message));
  }

  std::mutex update_mu_;
  std::atomic<const M*> current_{nullptr};
  // Every message published so far, kept so that readers' pointers stay valid (the build
  // publishes once; only tests publish more).
  std::vector<std::unique_ptr<const M>> published_;  // guarded by update_mu_
};

}  // namespace privacy::privacycontextdefaults
