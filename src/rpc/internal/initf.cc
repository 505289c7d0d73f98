/*
 * Logs a line at once when the registry reports itself initialized, and otherwise files a closure
 * that a later run of the deferred list logs. Both paths end in the same verbosity check.
 */
#include "rpc/internal/initf.h"

#include <mutex>
#include <vector>

#include "base/log/log.h"
#include "halvane/registry/registry.h"

namespace rpc::internal {
namespace {

struct Deferred {
  std::mutex mu;
  std::vector<std::function<void()>> callbacks;  // guarded by mu
};

Deferred& DeferredCallbacks() {
  // Allocated once and never deleted, so it stays usable while static objects are being destroyed.
  static auto* deferred = new Deferred();
  return *deferred;
}

void LogAtVerbosity2(const std::source_location& where, const std::function<std::string()>& line) {
  if (auto v = base::log::VDepth(where, 2)) v.InfoDepth(where, line());
}

}  // namespace

void Initf(const std::source_location& where, std::function<std::string()> line) {
  if (halvane::registry::Initialized()) {
    LogAtVerbosity2(where, line);
    return;
  }
  Deferred& d = DeferredCallbacks();
  std::lock_guard lock(d.mu);
  // The closure owns copies of both arguments, since it runs after the caller has returned.
  d.callbacks.push_back([where, line = std::move(line)] { LogAtVerbosity2(where, line); });
}

void RunDeferredStartupCallbacks() {
  std::vector<std::function<void()>> callbacks;
  {
    Deferred& d = DeferredCallbacks();
    std::lock_guard lock(d.mu);
    // The list is taken under the lock but run without it, so a callback may itself call Initf
    // without deadlock.
    callbacks.swap(d.callbacks);
  }
  for (const auto& callback : callbacks) callback();
}

}  // namespace rpc::internal
