// base::Context: the deadline, cancellation and request values of one piece of work.
//
// A Context is immutable and shared (ContextPtr); children are derived with WithCancel,
// WithDeadline, WithTimeout and WithValue. Cancelling a context cancels all its descendants.
// Every call that waits takes a Context and honours its deadline and cancellation.
// Thread-safe: any thread may read, wait on or cancel a context.
#pragma once

#include <any>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/error.h"

namespace base {

inline constexpr Sentinel kErrCanceled{"context canceled"};
inline constexpr Sentinel kErrDeadlineExceeded{"context deadline exceeded"};

class Context;
using ContextPtr = std::shared_ptr<const Context>;
using CancelFunc = std::function<void()>;

class Context {
 public:
  struct State;  // shared cancellation state of one cancellable node
  ~Context();

  // The effective deadline: the earliest along the chain.
  std::optional<TimePoint> Deadline() const { return deadline_; }
  // Empty while the work may go on; kErrCanceled or kErrDeadlineExceeded after.
  Error Err() const;
  // Blocks for at most `d`: returns Err() if the context ends first, else the empty error.
  Error Wait(Duration d) const;
  // Blocks until the context ends (never returns for a Background context without a deadline).
  Error WaitDone() const;
  // The value stored under `key` (the address of the key object) here or in an ancestor.
  const std::any* Value(const void* key) const;
  const std::shared_ptr<const Clock>& clock() const { return clock_; }

 private:
  friend ContextPtr Background(std::shared_ptr<const Clock>);
  friend std::pair<ContextPtr, CancelFunc> WithCancel(ContextPtr);
  friend std::pair<ContextPtr, CancelFunc> WithDeadline(ContextPtr, TimePoint);
  friend ContextPtr WithValue(ContextPtr, const void*, std::any);
  friend ContextPtr WithoutCancel(ContextPtr);
  friend CancelFunc AfterCancel(const ContextPtr&, std::function<void()>);
  Context() = default;
  Error WaitUntil(TimePoint until) const;

  ContextPtr parent_;
  std::shared_ptr<const Clock> clock_;
  std::optional<TimePoint> deadline_;
  std::shared_ptr<State> state_;  // the nearest cancellable node's state (may be null)
  const void* key_ = nullptr;
  std::any value_;
};

// The root context: no deadline, never cancelled; time read from `clock`.
ContextPtr Background(std::shared_ptr<const Clock> clock = RealClock());
// A child that the returned function cancels (safe to call more than once, from any thread).
std::pair<ContextPtr, CancelFunc> WithCancel(ContextPtr parent);
// A child that ends at `deadline` (or earlier, with its parent) or when cancelled.
std::pair<ContextPtr, CancelFunc> WithDeadline(ContextPtr parent, TimePoint deadline);
std::pair<ContextPtr, CancelFunc> WithTimeout(ContextPtr parent, Duration timeout);
// Calls a cancel function when the scope ends, so every return path releases its child context:
//   auto [ctx, cancel] = base::WithTimeout(parent, d);
//   base::CancelOnReturn cancel_on_return{cancel};
struct CancelOnReturn {
  CancelFunc cancel;
  ~CancelOnReturn() {
    if (cancel) cancel();
  }
};
// A child that carries `value` under `key`.
ContextPtr WithValue(ContextPtr parent, const void* key, std::any value);
// A child that sees the values of `parent` (and its clock) but none of its deadline and
// cancellation: it never ends, so work done after its parent ended (recording what a call did)
// is not cut short. Contexts derived from it may end again on their own.
ContextPtr WithoutCancel(ContextPtr parent);

// Runs `f` once when `ctx` is cancelled (itself or through an ancestor), on the thread that
// cancels it, or at once on this thread when it already is. A deadline that passes does not run
// `f`: the context notices it only when asked, so a call that waits hands its deadline to its
// transport. Returns the function that unregisters `f`; once that returns, `f` has either
// finished or will never run. A context that can never be cancelled keeps nothing.
// REQUIRES: `f` is short, and neither cancels `ctx` nor calls the returned function.
CancelFunc AfterCancel(const ContextPtr& ctx, std::function<void()> f);

// Waits on `cv` until `done()` holds or `ctx` ends (its deadline passes on its clock, or it is
// cancelled), and returns done(). REQUIRES: `lock` holds the mutex that guards what `done` reads
// and that notifiers of `cv` take; it is let go for a moment as the wait begins and ends, so
// `done` is asked again after that.
bool WaitOn(const ContextPtr& ctx, std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
            const std::function<bool()>& done);

// Sleeps for `d` unless the context ends first; returns the context's error in that case.
inline Error SleepFor(const ContextPtr& ctx, Duration d) { return ctx->Wait(d); }

}  // namespace base
