/*
 * Implements a one-time event as shared state: a flag, a condition variable and a list of
 * callbacks. Close sets the flag and takes the list under the state's mutex, then runs the
 * callbacks with that mutex released. A callback's own mutex settles whether a close or a stop
 * gets to it first.
 */
#include "base/signal/signal.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <utility>

#include "base/signal/signal_state.h"

namespace base {

// Its mutex is held while it runs, so that stopping it waits for a run in progress.
struct signal_internal::Callback {
  std::mutex mu;
  std::function<void()> f;  // guarded by mu; emptied once run or stopped
};

namespace {

using signal_internal::Callback;

void RunOnce(Callback& cb) {
  std::lock_guard<std::mutex> l(cb.mu);
  if (cb.f) std::exchange(cb.f, nullptr)();
}

}  // namespace

Signal::Signal() : state_(std::make_shared<State>()) {}

bool Signal::Close() const {
  std::list<std::shared_ptr<Callback>> to_run;
  {
    std::lock_guard<std::mutex> l(state_->mu);
    if (state_->closed) return false;
    state_->closed = true;
    // Taken out so that callbacks run without state_->mu and may themselves call Closed or OnClose
    // on this signal.
    to_run.swap(state_->callbacks);
    state_->cv.notify_all();
  }
  for (auto& cb : to_run) RunOnce(*cb);
  return true;
}

bool Signal::Closed() const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->closed;
}

void Signal::Wait() const {
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->cv.wait(lock, [s = state_.get()] { return s->closed; });
}

bool Signal::WaitFor(const Clock& clock, Duration timeout) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  return clock.WaitFor(lock, state_->cv, timeout, [s = state_.get()] { return s->closed; });
}

bool Signal::WaitUntil(const Clock& clock, MonoTime deadline) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  return clock.WaitUntilMonotonic(lock, state_->cv, deadline, [s = state_.get()] { return s->closed; });
}

bool Signal::WaitUntil(const Clock& clock, TimePoint deadline) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  return clock.WaitUntil(lock, state_->cv, deadline, [s = state_.get()] { return s->closed; });
}

StopFunc Signal::OnClose(std::function<void()> f) const {
  auto cb = std::make_shared<Callback>();
  cb->f = std::move(f);
  bool closed;
  {
    std::lock_guard<std::mutex> l(state_->mu);
    // Read and registered under one lock: a callback is either in the list that Close takes or
    // sees the signal closed and runs here, so none is lost.
    closed = state_->closed;
    if (!closed) state_->callbacks.push_back(cb);
  }
  if (closed) {
    RunOnce(*cb);
    return [] { return false; };
  }
  std::weak_ptr<State> weak = state_;
  return [weak, cb] {
    if (auto s = weak.lock()) {
      std::lock_guard<std::mutex> l(s->mu);
      // Does nothing when Close has already taken the list.
      s->callbacks.remove(cb);
    }
    // Waits for a run that a close on another thread has begun.
    std::lock_guard<std::mutex> l(cb->mu);
    // Still true after Close took the list but before it reached this callback: f is emptied here,
    // and RunOnce then skips it.
    return static_cast<bool>(std::exchange(cb->f, nullptr));
  };
}

}  // namespace base
