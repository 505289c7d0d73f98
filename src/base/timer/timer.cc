#include "base/timer/timer.h"

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace base {
namespace {

constexpr std::size_t kNotPending = std::numeric_limits<std::size_t>::max();

struct Queue;

}  // namespace

struct Timer::Entry {
  std::shared_ptr<const Clock> clock;  // a pending timer keeps its clock, and so its queue, alive
  std::shared_ptr<Queue> queue;
  std::function<void()> f;  // set once, before the timer is shared
  // Guarded by queue->mu:
  MonoTime when;
  std::uint64_t seq = 0;             // orders timers due at the same moment
  std::size_t index = kNotPending;   // position in the heap while pending
};

namespace {

using EntryPtr = std::shared_ptr<Timer::Entry>;

// The pending timers of one clock, in a binary min-heap by (when, seq), and the thread that
// runs them.
struct Queue {
  std::mutex mu;
  std::condition_variable cv;       // wakes the thread: a new first timer, or the end
  std::condition_variable idle_cv;  // wakes AwaitTimersIdle: a run has ended
  std::vector<EntryPtr> heap;       // guarded by mu
  std::uint64_t next_seq = 0;       // guarded by mu
  bool running = false;             // guarded by mu: a function is running
  bool stop = false;                // guarded by mu: the clock is gone
  std::thread thread;               // guarded by mu; started with the first timer

  static bool Before(const EntryPtr& a, const EntryPtr& b) {
    return a->when < b->when || (a->when == b->when && a->seq < b->seq);
  }
  void Place(std::size_t i, EntryPtr e) {
    e->index = i;
    heap[i] = std::move(e);
  }
  void SiftUp(std::size_t i) {
    EntryPtr e = std::move(heap[i]);
    while (i > 0) {
      std::size_t parent = (i - 1) / 2;
      if (!Before(e, heap[parent])) break;
      Place(i, std::move(heap[parent]));
      i = parent;
    }
    Place(i, std::move(e));
  }
  void SiftDown(std::size_t i) {
    EntryPtr e = std::move(heap[i]);
    for (;;) {
      std::size_t child = 2 * i + 1;
      if (child >= heap.size()) break;
      if (child + 1 < heap.size() && Before(heap[child + 1], heap[child])) ++child;
      if (!Before(heap[child], e)) break;
      Place(i, std::move(heap[child]));
      i = child;
    }
    Place(i, std::move(e));
  }
  void Push(EntryPtr e) {
    heap.push_back(nullptr);
    Place(heap.size() - 1, std::move(e));
    SiftUp(heap.size() - 1);
  }
  // Removes a pending entry and hands back the heap's reference to it.
  EntryPtr Remove(Timer::Entry& e) {
    std::size_t i = e.index;
    EntryPtr removed = std::move(heap[i]);
    EntryPtr last = std::move(heap.back());
    heap.pop_back();
    if (i < heap.size()) {
      Timer::Entry* moved = last.get();
      Place(i, std::move(last));
      SiftUp(i);
      SiftDown(moved->index);
    }
    e.index = kNotPending;
    return removed;
  }

  // Files a pending entry `d` from `start` and starts the thread for the first one.
  void Arm(const std::shared_ptr<Queue>& self, const EntryPtr& e, MonoTime start, Duration d) {
    if (d <= Duration::zero()) {
      e->when = start;
    } else {
      e->when = d < MonoTime::max() - start ? start + d : MonoTime::max();
    }
    e->seq = next_seq++;
    Push(e);
    if (e->index == 0) cv.notify_all();
    if (!thread.joinable()) thread = std::thread(Run, self);
  }

  static void Run(std::shared_ptr<Queue> q) {
    std::unique_lock<std::mutex> lock(q->mu);
    while (!q->stop) {
      if (q->heap.empty()) {
        q->cv.wait(lock, [&] { return q->stop || !q->heap.empty(); });
        continue;
      }
      EntryPtr top = q->heap.front();  // keeps the clock alive while this thread reads it
      const MonoTime when = top->when;
      if (when <= top->clock->Monotonic()) {
        EntryPtr run = q->Remove(*top);
        q->running = true;
        lock.unlock();
        run->f();
        // Dropped unlocked: the last reference to a clock ends its queue, which takes the lock.
        run.reset();
        top.reset();
        lock.lock();
        q->running = false;
        q->idle_cv.notify_all();
        continue;
      }
      top->clock->WaitUntilMonotonic(lock, q->cv, when, [&] {
        return q->stop || q->heap.empty() || q->heap.front() != top || top->when != when;
      });
      lock.unlock();
      top.reset();
      lock.lock();
    }
  }
};

// What a clock keeps of its timers; destroyed with the clock, it ends the thread. No timer is
// pending then (each pending timer holds the clock), so the thread is idle.
struct QueueOwner final : Clock::TimerQueue {
  std::shared_ptr<Queue> queue = std::make_shared<Queue>();

  ~QueueOwner() override {
    std::thread thread;
    {
      std::lock_guard<std::mutex> l(queue->mu);
      queue->stop = true;
      queue->cv.notify_all();
      thread = std::move(queue->thread);
    }
    if (!thread.joinable()) return;
    // The clock's last reference may be dropped by its own timer thread.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
};

std::unique_ptr<Clock::TimerQueue> MakeQueue(const Clock&) { return std::make_unique<QueueOwner>(); }

const std::shared_ptr<Queue>& QueueOf(const Clock& clock) {
  return static_cast<QueueOwner&>(clock.Timers(&MakeQueue)).queue;
}

}  // namespace

Timer AfterFunc(std::shared_ptr<const Clock> clock, Duration d, std::function<void()> f) {
  const MonoTime start = clock->Monotonic();
  return AfterFuncFrom(std::move(clock), start, d, std::move(f));
}

Timer AfterFuncFrom(std::shared_ptr<const Clock> clock, MonoTime start, Duration d, std::function<void()> f) {
  auto e = std::make_shared<Timer::Entry>();
  e->queue = QueueOf(*clock);
  e->clock = std::move(clock);
  e->f = std::move(f);
  Queue& q = *e->queue;
  std::lock_guard<std::mutex> l(q.mu);
  q.Arm(e->queue, e, start, d);
  return Timer(std::move(e));
}

bool Timer::Stop() const {
  if (!entry_) return false;
  Queue& q = *entry_->queue;
  std::lock_guard<std::mutex> l(q.mu);
  if (entry_->index == kNotPending) return false;
  if (entry_->index == 0) q.cv.notify_all();
  q.Remove(*entry_);
  q.idle_cv.notify_all();
  return true;
}

bool Timer::Reset(Duration d) const {
  if (!entry_) return false;
  return ResetFrom(entry_->clock->Monotonic(), d);
}

bool Timer::ResetFrom(MonoTime start, Duration d) const {
  if (!entry_) return false;
  Queue& q = *entry_->queue;
  std::lock_guard<std::mutex> l(q.mu);
  const bool pending = entry_->index != kNotPending;
  if (pending) {
    if (entry_->index == 0) q.cv.notify_all();
    q.Remove(*entry_);
  }
  q.Arm(entry_->queue, entry_, start, d);
  q.idle_cv.notify_all();
  return pending;
}

void AwaitTimersIdle(const Clock& clock) {
  Queue& q = *QueueOf(clock);
  std::unique_lock<std::mutex> lock(q.mu);
  q.idle_cv.wait(lock, [&] { return !q.running && (q.heap.empty() || q.heap.front()->when > clock.Monotonic()); });
}

}  // namespace base
