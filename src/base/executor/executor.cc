#include "base/executor/executor.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace base {
namespace {

// How long a pool thread waits for a task before it ends.
constexpr std::chrono::seconds kIdleLifetime{30};

struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;  // guarded by mu
  std::size_t waiting = 0;                  // threads waiting for a task; guarded by mu
};

// Never destroyed: pool threads may still wait on it while the process ends.
Pool& ThePool() {
  static auto* pool = new Pool();
  return *pool;
}

void Work(Pool& pool) {
  std::unique_lock lock(pool.mu);
  for (;;) {
    ++pool.waiting;
    const bool got = pool.cv.wait_for(lock, kIdleLifetime, [&] { return !pool.tasks.empty(); });
    --pool.waiting;
    if (!got) return;
    std::function<void()> task = std::move(pool.tasks.front());
    pool.tasks.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // the task's captures go before the thread waits again
    lock.lock();
  }
}

}  // namespace

void RunInBackground(std::function<void()> task) {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mu);
  pool.tasks.push_back(std::move(task));
  // Every queued task needs a waiting thread of its own; a woken thread counts as waiting until
  // it has taken its task.
  if (pool.tasks.size() > pool.waiting) {
    std::thread([&pool] { Work(pool); }).detach();
  } else {
    pool.cv.notify_one();
  }
}

}  // namespace base
