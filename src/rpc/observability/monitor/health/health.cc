/*
 * Holds an object's health and tells registered queues when it changes. SetHealth stores the value
 * and then offers a signal; a watcher pops it and calls Current. Watch and Unwatch count
 * registrations per queue.
 */
#include "rpc/observability/monitor/health/health.h"

#include <utility>

#include "base/log/log.h"

namespace rpc::observability::monitor::health {

SignalQueue::SignalQueue(std::size_t capacity) : capacity_(capacity) {}

bool SignalQueue::TryPush(bool signal) {
  std::lock_guard lock(mu_);
  if (signals_.size() >= capacity_) return false;
  signals_.push_back(signal);
  return true;
}

std::optional<bool> SignalQueue::TryPop() {
  std::lock_guard lock(mu_);
  if (signals_.empty()) return std::nullopt;
  const bool signal = signals_.front();
  signals_.pop_front();
  return signal;
}

base::Error Health::Current() const {
  std::lock_guard lock(mu_);
  return err_;
}

std::function<void()> Health::Watch(std::shared_ptr<SignalQueue> queue) {
  std::lock_guard lock(mu_);
  ++watching_[queue];
  // Each call of the returned function takes off one registration; a call with none left only logs
  // an error.
  return [this, queue = std::move(queue)] { Unwatch(queue); };
}

void Health::Unwatch(const std::shared_ptr<SignalQueue>& queue) {
  std::lock_guard lock(mu_);
  const auto it = watching_.find(queue);
  if (it == watching_.end()) {
    base::log::Error("unwatch of non-watched channel");
  } else if (it->second == 1) {
    watching_.erase(it);
  } else {
    --it->second;
  }
}

void Health::SetHealth(base::Error err) {
  std::lock_guard lock(mu_);
  if (err == err_) return;
  err_ = std::move(err);
  // A full queue's refusal can be ignored: a signal is already waiting there, and the watcher that
  // takes it reads the newest value.
  for (const auto& [queue, count] : watching_) queue->TryPush(true);
}

bool Health::Active() const {
  std::lock_guard lock(mu_);
  return !watching_.empty();
}

}  // namespace rpc::observability::monitor::health
