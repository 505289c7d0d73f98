// base::Signal: an event that happens once, for threads to wait on and to be called back by.
//
// A Signal is a handle: copies share one event. Close ends it once (later closes do nothing);
// waits return once it is closed, or at a deadline read from a base::Clock, so tests drive them
// with a FakeClock. Thread-safe: any thread may close, wait on or register with a signal.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "base/clock.h"

namespace base {

// Unregisters a callback; true when that prevented its run. Once it returns, the callback has
// either finished or will never run; later calls return false.
using StopFunc = std::function<bool()>;

class Signal {
 public:
  Signal();  // a fresh, open signal

  // Closes the signal and runs its callbacks on this thread; true for the call that closed it.
  bool Close() const;
  bool Closed() const;

  // Blocks until the signal is closed.
  void Wait() const;
  // Block until the signal is closed or `clock` reaches the deadline; return Closed().
  bool WaitFor(const Clock& clock, Duration timeout) const;
  bool WaitUntil(const Clock& clock, MonoTime deadline) const;
  bool WaitUntil(const Clock& clock, TimePoint deadline) const;  // on the clock's wall face

  // Runs `f` once when the signal closes, on the closing thread, or at once on this thread when
  // it already is closed. REQUIRES: `f` is short and calls neither Close nor the returned stop.
  StopFunc OnClose(std::function<void()> f) const;

  // The state of one event (signal_state.h). A Signal made of a state kept elsewhere shares
  // whatever ownership `state` carries; one made of a non-owning pointer must not be copied
  // beyond the life of the state, nor be asked to OnClose (its stop function would not find
  // the state).
  struct State;
  explicit Signal(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

}  // namespace base
