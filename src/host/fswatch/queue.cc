/*
 * Passes events and errors from pushing threads to a waiting reader through one deque under a
 * mutex. Push and Close change the state under the lock and notify after releasing it, so a woken
 * reader need not block on the notifier.
 */
#include "host/fswatch/queue.h"

#include <utility>

namespace host::fswatch {

void Queue::Push(Event event) {
  {
    std::lock_guard lock(mu_);
    items_.emplace_back(std::move(event));
  }
  cv_.notify_all();
}

void Queue::Push(base::Error err) {
  {
    std::lock_guard lock(mu_);
    items_.emplace_back(std::move(err));
  }
  cv_.notify_all();
}

void Queue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

Queue::Item Queue::Wait(const base::Clock& clock, base::MonoTime deadline) {
  std::unique_lock lock(mu_);
  if (!clock.WaitUntilMonotonic(lock, cv_, deadline, [&] { return closed_ || !items_.empty(); })) {
    return Timeout{};
  }
  // The wait succeeded, so an empty deque here means closed.
  if (items_.empty()) return Closed{};
  auto front = std::move(items_.front());
  items_.pop_front();
  if (auto* event = std::get_if<Event>(&front)) return std::move(*event);
  return std::get<base::Error>(std::move(front));
}

}  // namespace host::fswatch
