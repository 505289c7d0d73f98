// health: the health of one object (a client channel, say) as an error value, with the watchers
// that want to hear when it changes.
//
// A watcher registers a SignalQueue; each change of the health offers one `true` to every
// registered queue without waiting, so a watcher whose queue is full misses that signal and a
// slow watcher never holds up the object. The watcher then asks for the current health.
// Everything here is thread-safe.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"

namespace rpc::observability::monitor::health {

// A bounded queue of change signals, written by Health and read by one watcher.
class SignalQueue {
 public:
  // REQUIRES: capacity >= 1.
  explicit SignalQueue(std::size_t capacity);

  // Appends `signal` when there is room; false (and the signal is dropped) when the queue is full.
  bool TryPush(bool signal);
  // Takes the oldest signal out, or nullopt when there is none.
  std::optional<bool> TryPop();

 private:
  const std::size_t capacity_;
  std::mutex mu_;
  std::deque<bool> signals_;  // guarded by mu_
};

// What a watcher sees of an object's health.
class Watcher {
 public:
  virtual ~Watcher() = default;
  // The current health: empty when healthy.
  virtual base::Error Current() const = 0;
  // Registers `queue` for change signals; the returned function undoes one registration. A
  // queue registered twice needs both undone before it stops getting signals. REQUIRES: the
  // function is called while the watched object lives.
  virtual std::function<void()> Watch(std::shared_ptr<SignalQueue> queue) = 0;
};

class Health final : public Watcher {
 public:
  base::Error Current() const override;
  std::function<void()> Watch(std::shared_ptr<SignalQueue> queue) override;

  // Stores `err` as the health and signals every watcher, unless `err` is the value already
  // stored (two empty errors count as the same). Never blocks on a watcher.
  void SetHealth(base::Error err);
  // True while some queue is registered.
  bool Active() const;

 private:
  void Unwatch(const std::shared_ptr<SignalQueue>& queue);

  mutable std::mutex mu_;  // guards what follows; signals are offered while it is held
  base::Error err_;
  std::map<std::shared_ptr<SignalQueue>, int> watching_;  // queue -> registrations
};

}  // namespace rpc::observability::monitor::health
