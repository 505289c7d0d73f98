/*
 * One mutex guards the queue, with two condition variables: pushes and ticks wake the writer, and
 * an item taken out or a clearing wakes those waiting for room. A flush request queues behind the
 * records pushed before it, so the writer reaches it only after taking them. Its outcome comes
 * back through its own Acknowledgement, outside the queue's lock.
 */
#include "debug/tracesink/queue.h"

#include <chrono>

namespace debug::tracesink {
namespace {

// How long the writer sleeps at a time when it has no deadline of its own.
constexpr base::Duration kIdleWait = std::chrono::hours(1);

}  // namespace

void Acknowledgement::Done(base::Error err) {
  {
    std::lock_guard lock(mu_);
    // An empty error still fills the optional, which keeps success apart from no answer yet.
    outcome_ = std::move(err);
  }
  cv_.notify_all();
}

std::optional<base::Error> Acknowledgement::WaitWithin(const base::Clock& clock, base::Duration limit) {
  std::unique_lock lock(mu_);
  if (!clock.WaitFor(lock, cv_, limit, [this] { return outcome_.has_value(); })) return std::nullopt;
  return outcome_;
}

RecordQueue::RecordQueue(std::shared_ptr<const base::Clock> clock, std::size_t capacity)
    : clock_(std::move(clock)), capacity_(capacity) {}

bool RecordQueue::TryPush(std::string record) {
  {
    std::lock_guard lock(mu_);
    if (items_.size() >= capacity_) return false;
    items_.emplace_back(std::move(record));
  }
  items_cv_.notify_one();
  return true;
}

bool RecordQueue::PushWithin(QueueItem item, base::Duration limit) {
  {
    std::unique_lock lock(mu_);
    if (!clock_->WaitFor(lock, room_cv_, limit, [this] { return items_.size() < capacity_; })) return false;
    items_.push_back(std::move(item));
  }
  items_cv_.notify_one();
  return true;
}

RecordQueue::Next RecordQueue::Wait(std::optional<base::MonoTime> deadline, const std::stop_token& stop) {
  // Registered before the lock is taken: a stop already requested runs the callback here.
  std::stop_callback wake_on_stop(stop, [this] {
    // Under the lock, so that the notice cannot fall between the writer's check of `ready` and its
    // sleep, where it would be lost.
    std::lock_guard lock(mu_);
    items_cv_.notify_all();
  });
  // Declared after the callback so that it unlocks first: the callback's destructor waits for a
  // run in progress, which needs mu_.
  std::unique_lock lock(mu_);
  const auto ready = [&] { return stop.stop_requested() || !items_.empty() || tick_; };
  while (!ready()) {
    if (deadline) {
      if (!clock_->WaitUntilMonotonic(lock, items_cv_, *deadline, ready)) return {Wake::kDeadline, {}};
    } else {
      clock_->WaitFor(lock, items_cv_, kIdleWait, ready);
    }
  }
  if (stop.stop_requested()) return {Wake::kStop, {}};
  if (!items_.empty()) {
    Next next{Wake::kItem, std::move(items_.front())};
    items_.pop_front();
    lock.unlock();
    room_cv_.notify_all();
    return next;
  }
  // Reached only with the queue empty: with one item and a tick pending, this call gives kItem and
  // the tick stays set for a later one.
  tick_ = false;
  return {Wake::kTick, {}};
}

void RecordQueue::Tick() {
  {
    std::lock_guard lock(mu_);
    tick_ = true;
  }
  items_cv_.notify_all();
}

void RecordQueue::Clear() {
  {
    std::lock_guard lock(mu_);
    items_.clear();
  }
  room_cv_.notify_all();
}

std::size_t RecordQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace debug::tracesink
