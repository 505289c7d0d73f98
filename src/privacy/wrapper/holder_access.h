// The package's access to a holder's stored context, under its mutex.
#pragma once

#include <mutex>
#include <optional>

#include "privacy/wrapper/wrapper.h"

namespace privacy::wrapper {

class HolderAccess {
 public:
  // Runs `fn` with the stored context while holding the holder's mutex; returns what it returns.
  template <class Holder, class Fn>
  static auto Locked(Holder& holder, Fn&& fn) {
    std::lock_guard<std::mutex> lock(holder.mu_);
    return fn(holder.pc_);
  }
};

// The stored context, created empty when none is. REQUIRES: the holder's mutex is held.
inline PrivacyContext& StoredOrEmpty(std::optional<PrivacyContext>& pc) {
  if (!pc) pc.emplace();
  return *pc;
}

}  // namespace privacy::wrapper
