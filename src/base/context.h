// base::Context: the deadline, cancellation and request values of one piece of work.
//
// A Context is immutable and shared (ContextPtr); children are derived with WithCancel,
// WithDeadline, WithTimeout and WithValue. Cancelling a context cancels all its descendants.
// Every call that waits takes a Context and honours its deadline and cancellation. An
// owner-backed context (WithOwner) takes its deadline, end and values from an owner object.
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
#include "base/signal/signal.h"

namespace base {

inline constexpr Sentinel kErrCanceled{"context canceled"};
inline constexpr Sentinel kErrDeadlineExceeded{"context deadline exceeded"};

class Context;
class ContextOwner;
class OwnerEnd;
using ContextPtr = std::shared_ptr<const Context>;
using CancelFunc = std::function<void()>;

class Context {
 public:
  struct State;  // shared cancellation state of one cancellable node
  ~Context();

  // The effective deadline: the earliest along the chain (an owner-backed context's: its owner's).
  std::optional<TimePoint> Deadline() const;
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
  friend std::pair<ContextPtr, OwnerEnd> WithOwner(ContextPtr, std::shared_ptr<const ContextOwner>);
  friend CancelFunc AfterCancel(const ContextPtr&, std::function<void()>);
  friend StopFunc AfterDone(const ContextPtr&, std::function<void()>);
  friend bool WaitOn(const ContextPtr&, std::unique_lock<std::mutex>&, std::condition_variable&,
                     const std::function<bool()>&);
  Context() = default;
  Error WaitUntil(TimePoint until) const;

  ContextPtr parent_;
  std::shared_ptr<const Clock> clock_;
  std::optional<TimePoint> deadline_;  // the deadline that ends this context by itself
  // The owner of the nearest owner-backed ancestor (or self): its deadline shows in Deadline().
  std::shared_ptr<const ContextOwner> owner_;
  bool owner_ends_ = false;    // owner_ ends this context (the owner's node and its values)
  bool owner_values_ = false;  // this node asks owner_ for values (the owner's node)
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

// Runs `f` once when `ctx` ends, cancelled or past its deadline (on the clock's timer thread,
// base/timer/timer.h), or at once on this thread when it already has. Returns the function that
// unregisters `f`: true when that prevented the run; once it returns, `f` has either finished or
// will never run. REQUIRES: `f` is short, and neither cancels `ctx` nor calls the stop function.
StopFunc AfterDone(const ContextPtr& ctx, std::function<void()> f);

// The source of an owner-backed context's deadline, end and values: an object that lends its
// context to the work it runs (a call to its handler). Called from any thread.
class ContextOwner {
 public:
  virtual ~ContextOwner() = default;
  // The deadline to report. It does not end the context: the owner ends it.
  virtual std::optional<TimePoint> Deadline() const = 0;
  // Empty until the owner ends the context, then why it ended.
  virtual Error Err() const = 0;
  // The value under `key`, or null to ask the parent. It lives as long as the owner.
  virtual const std::any* Value(const void* key) const = 0;
};

// Ends an owner-backed context (WithOwner): wakes its waiters, runs its AfterCancel and
// AfterDone functions and cancels its children, on the calling thread, with the owner's Err()
// (kErrCanceled when the owner has none or is gone). Safe to call more than once and from any
// thread; does nothing once the context is gone or ended. A small value that copies without
// allocating, so an owner keeps it in place; a default-made one ends nothing.
class OwnerEnd {
 public:
  OwnerEnd() = default;
  void operator()() const;

 private:
  friend std::pair<ContextPtr, OwnerEnd> WithOwner(ContextPtr, std::shared_ptr<const ContextOwner>);
  std::weak_ptr<Context::State> state_;
  std::weak_ptr<const ContextOwner> owner_;
};

// A context whose deadline, error and values come from `owner`, and values that the owner does
// not answer from `parent` (null for none; its deadline and end do not carry over; its clock
// does, else the real clock). The context keeps the owner alive. Its deadline is shown, also by
// its children, but ends nothing: the returned function ends it. The owner calls that once its
// Err() is set; it wakes the waiters, runs the AfterCancel and AfterDone functions and cancels
// the children (WithCancel, WithTimeout) on that thread.
std::pair<ContextPtr, OwnerEnd> WithOwner(ContextPtr parent, std::shared_ptr<const ContextOwner> owner);

// Sleeps for `d` unless the context ends first; returns the context's error in that case.
inline Error SleepFor(const ContextPtr& ctx, Duration d) { return ctx->Wait(d); }

}  // namespace base
