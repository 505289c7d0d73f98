/*
 * Keeps a timeout override, a list of recorded timeouts and an optional signal in one shared
 * object. Every method takes the same mutex, so setting, recording and reading may happen on
 * different threads.
 */
#include "rpc/observability/policy/testpoints/testpoints.h"

#include <utility>

namespace rpc::observability::policy::testpoints {

base::Duration TestPoint18468511::Timeout() const {
  std::lock_guard lock(mu_);
  return timeout_override_;
}

void TestPoint18468511::StoreTimeout(base::Duration d) {
  std::lock_guard lock(mu_);
  stored_timeouts_.push_back(d);
}

std::optional<base::Signal> TestPoint18468511::Chan() {
  std::lock_guard lock(mu_);
  // Takes the signal out of the slot: one SetSignal serves one Chan call, and later calls get
  // nullopt until it is set again.
  return std::exchange(signal_, std::nullopt);
}

void TestPoint18468511::SetTimeoutOverride(base::Duration d) {
  std::lock_guard lock(mu_);
  timeout_override_ = d;
}

void TestPoint18468511::SetSignal(base::Signal signal) {
  std::lock_guard lock(mu_);
  signal_ = std::move(signal);
}

std::vector<base::Duration> TestPoint18468511::StoredTimeouts() const {
  std::lock_guard lock(mu_);
  // The copy is made while the lock is held, so the caller can go through it while StoreTimeout
  // keeps appending.
  return stored_timeouts_;
}

TestPoint18468511& Client18468511() {
  // Shared by the whole process and never deleted, so whatever one user leaves in it is still
  // there for the next.
  static auto* point = new TestPoint18468511();
  return *point;
}

}  // namespace rpc::observability::policy::testpoints
