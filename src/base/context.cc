#include "base/context.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

namespace base {

namespace {

// One function registered with AfterCancel. Its mutex is held while it runs, so that the
// unregistering side can wait for a run in progress.
struct Callback {
  std::mutex mu;
  std::function<void()> f;  // guarded by mu; emptied once run or unregistered
};

void RunOnce(Callback& cb) {
  std::lock_guard<std::mutex> l(cb.mu);
  if (cb.f) std::exchange(cb.f, nullptr)();
}

}  // namespace

// One cancellable node: its error once cancelled, the children to cancel with it and the
// functions to run then.
struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  Error err;                                   // guarded by mu
  std::vector<std::weak_ptr<State>> children;  // guarded by mu
  std::list<std::shared_ptr<Callback>> callbacks;  // guarded by mu
  std::shared_ptr<State> parent;

  void Cancel(const Error& why) {
    std::vector<std::weak_ptr<State>> to_cancel;
    std::list<std::shared_ptr<Callback>> to_run;
    {
      std::lock_guard<std::mutex> l(mu);
      if (err) return;
      err = why;
      to_cancel.swap(children);
      to_run.swap(callbacks);
      cv.notify_all();
    }
    for (auto& cb : to_run) RunOnce(*cb);
    for (auto& weak : to_cancel) {
      if (auto child = weak.lock()) child->Cancel(why);
    }
  }

  Error Current() {
    std::lock_guard<std::mutex> l(mu);
    return err;
  }
};

Context::~Context() = default;

Error Context::Err() const {
  if (state_) {
    if (Error e = state_->Current()) return e;
  }
  if (deadline_ && clock_->Now() >= *deadline_) return kErrDeadlineExceeded;
  return Error();
}

Error Context::WaitUntil(TimePoint until) const {
  TimePoint limit = deadline_ && *deadline_ < until ? *deadline_ : until;
  if (state_) {
    std::unique_lock<std::mutex> lock(state_->mu);
    State* s = state_.get();
    clock_->WaitUntil(lock, s->cv, limit, [s] { return static_cast<bool>(s->err); });
  } else {
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(mu);
    clock_->WaitUntil(lock, cv, limit, [] { return false; });
  }
  return Err();
}

Error Context::Wait(Duration d) const {
  TimePoint now = clock_->Now();
  TimePoint until = d > Duration::zero() ? now + std::chrono::duration_cast<TimePoint::duration>(d) : now;
  return WaitUntil(until);
}

Error Context::WaitDone() const { return WaitUntil(TimePoint::max()); }

const std::any* Context::Value(const void* key) const {
  for (const Context* c = this; c != nullptr; c = c->parent_.get()) {
    if (c->key_ == key && key != nullptr) return &c->value_;
  }
  return nullptr;
}

ContextPtr Background(std::shared_ptr<const Clock> clock) {
  auto ctx = std::shared_ptr<Context>(new Context());
  ctx->clock_ = std::move(clock);
  return ctx;
}

std::pair<ContextPtr, CancelFunc> WithCancel(ContextPtr parent) {
  auto ctx = std::shared_ptr<Context>(new Context());
  ctx->clock_ = parent->clock_;
  ctx->deadline_ = parent->deadline_;
  auto state = std::make_shared<Context::State>();
  if (parent->state_) {
    state->parent = parent->state_;
    std::lock_guard<std::mutex> l(parent->state_->mu);
    if (parent->state_->err) {
      state->err = parent->state_->err;
    } else {
      parent->state_->children.push_back(state);
    }
  }
  ctx->state_ = state;
  ctx->parent_ = std::move(parent);
  std::weak_ptr<Context::State> weak = state;
  return {ctx, [weak] {
            if (auto s = weak.lock()) s->Cancel(kErrCanceled);
          }};
}

std::pair<ContextPtr, CancelFunc> WithDeadline(ContextPtr parent, TimePoint deadline) {
  auto [child, cancel] = WithCancel(std::move(parent));
  auto* mutable_child = const_cast<Context*>(child.get());
  if (!mutable_child->deadline_ || deadline < *mutable_child->deadline_) mutable_child->deadline_ = deadline;
  return {child, cancel};
}

std::pair<ContextPtr, CancelFunc> WithTimeout(ContextPtr parent, Duration timeout) {
  TimePoint deadline = parent->clock()->Now() + std::chrono::duration_cast<TimePoint::duration>(timeout);
  return WithDeadline(std::move(parent), deadline);
}

CancelFunc AfterCancel(const ContextPtr& ctx, std::function<void()> f) {
  const std::shared_ptr<Context::State>& state = ctx->state_;
  if (!state) return [] {};
  auto cb = std::make_shared<Callback>();
  cb->f = std::move(f);
  bool ended;
  {
    std::lock_guard<std::mutex> l(state->mu);
    ended = static_cast<bool>(state->err);
    if (!ended) state->callbacks.push_back(cb);
  }
  if (ended) {
    RunOnce(*cb);
    return [] {};
  }
  std::weak_ptr<Context::State> weak = state;
  return [weak, cb] {
    if (auto s = weak.lock()) {
      std::lock_guard<std::mutex> l(s->mu);
      s->callbacks.remove(cb);
    }
    // Waits for a run that a cancel on another thread has begun.
    std::lock_guard<std::mutex> l(cb->mu);
    cb->f = nullptr;
  };
}

bool WaitOn(const ContextPtr& ctx, std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
            const std::function<bool()>& done) {
  if (done()) return true;
  if (ctx->Err()) return false;
  // Registered without the lock: a context that ends meanwhile runs the wake-up at once, here.
  std::mutex* mu = lock.mutex();
  lock.unlock();
  CancelFunc unregister = AfterCancel(ctx, [mu, &cv] {
    std::lock_guard<std::mutex> l(*mu);
    cv.notify_all();
  });
  lock.lock();
  const TimePoint deadline = ctx->Deadline().value_or(TimePoint::max());
  ctx->clock()->WaitUntil(lock, cv, deadline, [&] { return done() || static_cast<bool>(ctx->Err()); });
  // The wake-up takes the lock, so it is unregistered without it.
  lock.unlock();
  unregister();
  lock.lock();
  return done();
}

ContextPtr WithValue(ContextPtr parent, const void* key, std::any value) {
  auto ctx = std::shared_ptr<Context>(new Context());
  ctx->clock_ = parent->clock_;
  ctx->deadline_ = parent->deadline_;
  ctx->state_ = parent->state_;
  ctx->key_ = key;
  ctx->value_ = std::move(value);
  ctx->parent_ = std::move(parent);
  return ctx;
}

ContextPtr WithoutCancel(ContextPtr parent) {
  auto ctx = std::shared_ptr<Context>(new Context());
  ctx->clock_ = parent->clock_;
  ctx->parent_ = std::move(parent);
  return ctx;
}

}  // namespace base
