#include "base/context.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "base/signal/signal_state.h"
#include "base/timer/timer.h"

namespace base {
namespace {

// An allocator that makes a context (or a block holding one) and its count in one allocation, as
// make_shared would if the constructor were public: `make` builds the object in place, a lambda
// of a function that may call the constructor (it has that function's access).
template <class T, class Make>
struct MakingAllocator {
  using value_type = T;
  explicit MakingAllocator(Make m) : make(m) {}
  template <class U>
  MakingAllocator(const MakingAllocator<U, Make>& other) : make(other.make) {}  // NOLINT: rebinding
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
  template <class U>
  void construct(U* at) {
    make(at);
  }
  friend bool operator==(const MakingAllocator&, const MakingAllocator&) { return true; }
  Make make;
};

template <class Make>
std::shared_ptr<Context> SharedContext(Make make) {
  return std::allocate_shared<Context>(MakingAllocator<Context, Make>(make));
}

}  // namespace

// One cancellable node: its error once cancelled, its end signal and the children to cancel
// with it.
struct Context::State {
  Signal::State done_state;  // of the end signal, closed once err is set; kept in this block
  std::mutex mu;
  Error err;                                   // guarded by mu
  std::vector<std::weak_ptr<State>> children;  // guarded by mu
  std::shared_ptr<State> parent;
  std::weak_ptr<State> self;  // this node's owning pointer, set as it is made

  void Cancel(const Error& why) {
    std::vector<std::weak_ptr<State>> to_cancel;
    {
      std::lock_guard<std::mutex> l(mu);
      if (err) return;
      err = why;
      to_cancel.swap(children);
    }
    done().Close();
    for (auto& weak : to_cancel) {
      if (auto child = weak.lock()) child->Cancel(why);
    }
  }

  Error Current() {
    std::lock_guard<std::mutex> l(mu);
    return err;
  }

  // The end signal, for use while this node is held: it shares no ownership, so it is not
  // kept nor asked to OnClose (see shared_done).
  Signal done() { return Signal(std::shared_ptr<Signal::State>(std::shared_ptr<Signal::State>(), &done_state)); }
  // The end signal sharing the ownership of this node. REQUIRES: the node is held.
  Signal shared_done() { return Signal(std::shared_ptr<Signal::State>(self.lock(), &done_state)); }
};

namespace {

// An owner-backed context and its node in one allocation. The context's state_ points to the
// node without owning it: owning it would keep the block alive through itself. Every context
// that shares the node holds this context (its parent chain leads here), so the node lives as
// long as any of them; its other holders (the owner's end, the end signal's callbacks) take
// their pointers from the block. Such a node is never a child, so no parent's list of children
// keeps the block's memory after it ends.
struct NodeBlock {
  NodeBlock() = default;
  NodeBlock(const NodeBlock&) = delete;
  NodeBlock& operator=(const NodeBlock&) = delete;
  ~NodeBlock() { ctx()->~Context(); }
  Context* ctx() { return std::launder(reinterpret_cast<Context*>(ctx_bytes)); }

  alignas(Context) unsigned char ctx_bytes[sizeof(Context)];  // the context, built by `make`
  Context::State state;
};

// A new context and its node, the node owned by the block. `make(at)` builds the block and then
// its context: a lambda of a function that may call the context's constructor.
template <class Make>
std::pair<std::shared_ptr<Context>, std::shared_ptr<Context::State>> NewOwnedNode(Make make) {
  std::shared_ptr<NodeBlock> block = std::allocate_shared<NodeBlock>(MakingAllocator<NodeBlock, Make>(make));
  std::shared_ptr<Context::State> state(block, &block->state);
  state->self = state;
  return {std::shared_ptr<Context>(block, block->ctx()), std::move(state)};
}

// The pointer a context keeps to the node it was made with (see NodeBlock).
std::shared_ptr<Context::State> Unowned(const std::shared_ptr<Context::State>& state) {
  return std::shared_ptr<Context::State>(std::shared_ptr<Context::State>(), state.get());
}

}  // namespace

Context::~Context() = default;

std::optional<TimePoint> Context::Deadline() const {
  if (!owner_) return deadline_;
  std::optional<TimePoint> owners = owner_->Deadline();
  if (!owners || (deadline_ && *deadline_ < *owners)) return deadline_;
  return owners;
}

Error Context::Err() const {
  if (owner_ends_) return owner_->Err();
  if (state_) {
    if (Error e = state_->Current()) return e;
  }
  if (deadline_ && clock_->Now() >= *deadline_) return kErrDeadlineExceeded;
  return Error();
}

Error Context::WaitUntil(TimePoint until) const {
  TimePoint limit = deadline_ && *deadline_ < until ? *deadline_ : until;
  if (state_) {
    state_->done().WaitUntil(*clock_, limit);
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
    if (c->owner_values_) {
      if (const std::any* v = c->owner_->Value(key)) return v;
    }
  }
  return nullptr;
}

ContextPtr Background(std::shared_ptr<const Clock> clock) {
  auto ctx = SharedContext([](Context* at) { ::new (at) Context(); });
  ctx->clock_ = std::move(clock);
  return ctx;
}

std::pair<ContextPtr, CancelFunc> WithCancel(ContextPtr parent) {
  auto ctx = SharedContext([](Context* at) { ::new (at) Context(); });
  ctx->clock_ = parent->clock_;
  ctx->deadline_ = parent->deadline_;
  ctx->owner_ = parent->owner_;
  auto state = std::make_shared<Context::State>();
  state->self = state;
  if (parent->state_) {
    state->parent = parent->state_;
    std::lock_guard<std::mutex> l(parent->state_->mu);
    if (parent->state_->err) {
      state->err = parent->state_->err;
      state->done().Close();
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

void OwnerEnd::operator()() const {
  std::shared_ptr<Context::State> s = state_.lock();
  if (!s) return;
  Error why;
  if (std::shared_ptr<const ContextOwner> o = owner_.lock()) why = o->Err();
  s->Cancel(why ? why : Error(kErrCanceled));
}

std::pair<ContextPtr, OwnerEnd> WithOwner(ContextPtr parent, std::shared_ptr<const ContextOwner> owner) {
  auto [ctx, state] = NewOwnedNode([](NodeBlock* at) {
    ::new (at) NodeBlock();
    ::new (at->ctx_bytes) Context();
  });
  ctx->clock_ = parent ? parent->clock_ : RealClock();
  ctx->owner_ = std::move(owner);
  ctx->owner_ends_ = true;
  ctx->owner_values_ = true;
  ctx->state_ = Unowned(state);
  ctx->parent_ = std::move(parent);
  OwnerEnd end;
  end.state_ = state;
  end.owner_ = ctx->owner_;
  return {ctx, std::move(end)};
}

CancelFunc AfterCancel(const ContextPtr& ctx, std::function<void()> f) {
  if (!ctx->state_) return [] {};
  StopFunc stop = ctx->state_->shared_done().OnClose(std::move(f));
  return [stop = std::move(stop)] { stop(); };
}

namespace {

// The function of one AfterDone. Its mutex is held while it runs, so that stopping it waits for
// a run in progress on the timer thread.
struct DoneRun {
  std::mutex mu;
  std::function<void()> f;  // guarded by mu; emptied once run or stopped
  Timer deadline;           // guarded by mu; dropped with f, which ends its hold on this

  void Fire() {
    std::lock_guard<std::mutex> l(mu);
    if (!f) return;
    deadline = Timer();
    std::exchange(f, nullptr)();
  }
};

// How long from now until `deadline`, counted from the monotonic reading that comes with it. The
// monotonic clock is read first: a clock that moves between the two readings (a test advancing
// it on another thread) makes a timer set from them early, never late.
std::pair<MonoTime, Duration> UntilDeadline(const Clock& clock, TimePoint deadline) {
  const MonoTime start = clock.Monotonic();
  return {start, deadline - clock.Now()};
}

}  // namespace

StopFunc AfterDone(const ContextPtr& ctx, std::function<void()> f) {
  if (ctx->Err()) {
    f();
    return [] { return false; };
  }
  // A context without a cancellable node or a deadline never ends, so `f` never runs.
  if (!ctx->state_ && !ctx->deadline_) return [] { return true; };
  auto run = std::make_shared<DoneRun>();
  run->f = std::move(f);
  CancelFunc unregister = AfterCancel(ctx, [run] { run->Fire(); });
  if (ctx->deadline_) {
    std::lock_guard<std::mutex> l(run->mu);
    if (run->f) {
      // The timer runs on the monotonic clock; a deadline that the wall clock has not reached
      // when it fires (early, or the wall clock was set back) is waited for again.
      std::weak_ptr<DoneRun> weak = run;
      auto on_deadline = [weak, ctx] {
        auto r = weak.lock();
        if (!r) return;
        if (ctx->Err()) {
          r->Fire();
          return;
        }
        std::lock_guard<std::mutex> l(r->mu);
        if (!r->f) return;
        const auto [start, left] = UntilDeadline(*ctx->clock_, *ctx->deadline_);
        r->deadline.ResetFrom(start, left);
      };
      const auto [start, left] = UntilDeadline(*ctx->clock_, *ctx->deadline_);
      run->deadline = AfterFuncFrom(ctx->clock_, start, left, std::move(on_deadline));
    }
  }
  return [run, unregister = std::move(unregister)] {
    unregister();
    std::lock_guard<std::mutex> l(run->mu);
    run->deadline.Stop();
    run->deadline = Timer();
    return static_cast<bool>(std::exchange(run->f, nullptr));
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
  const TimePoint deadline = ctx->deadline_.value_or(TimePoint::max());  // the one that ends it
  ctx->clock()->WaitUntil(lock, cv, deadline, [&] { return done() || static_cast<bool>(ctx->Err()); });
  // The wake-up takes the lock, so it is unregistered without it.
  lock.unlock();
  unregister();
  lock.lock();
  return done();
}

ContextPtr WithValue(ContextPtr parent, const void* key, std::any value) {
  auto ctx = SharedContext([](Context* at) { ::new (at) Context(); });
  ctx->clock_ = parent->clock_;
  ctx->deadline_ = parent->deadline_;
  ctx->owner_ = parent->owner_;
  ctx->owner_ends_ = parent->owner_ends_;
  ctx->state_ = parent->state_;
  ctx->key_ = key;
  ctx->value_ = std::move(value);
  ctx->parent_ = std::move(parent);
  return ctx;
}

ContextPtr WithoutCancel(ContextPtr parent) {
  auto ctx = SharedContext([](Context* at) { ::new (at) Context(); });
  ctx->clock_ = parent->clock_;
  ctx->parent_ = std::move(parent);
  return ctx;
}

}  // namespace base
