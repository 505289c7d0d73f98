#include "base/executor/executor.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace base {
namespace {

// How long a pool thread waits for a task before it ends.
constexpr std::chrono::seconds kIdleLifetime{30};

struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;  // guarded by mu
  std::size_t waiting = 0;                  // threads waiting for a task; guarded by mu
  // RefuseThreadStartsForTest: tasks still let through, then tasks to refuse; guarded by mu.
  int passed_starts = 0;
  int refused_starts = 0;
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

// Whether a test asked for this task to be refused. REQUIRES: pool.mu held.
bool TakeRefusal(Pool& pool) {
  if (pool.passed_starts > 0) {
    --pool.passed_starts;
    return false;
  }
  if (pool.refused_starts == 0) return false;
  --pool.refused_starts;
  return true;
}

// Starts a pool thread; throws std::system_error when the system refuses one, as it does for a
// `refused` task. REQUIRES: pool.mu held.
void StartThread(Pool& pool, bool refused) {
  if (refused) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  std::thread([&pool] { Work(pool); }).detach();
}

}  // namespace

Error RunInBackground(std::function<void()> task) {
  Pool& pool = ThePool();
  std::unique_lock lock(pool.mu);
  pool.tasks.push_back(std::move(task));
  // Every queued task needs a waiting thread of its own; a woken thread counts as waiting until
  // it has taken its task.
  const bool refused = TakeRefusal(pool);
  if (!refused && pool.tasks.size() <= pool.waiting) {
    pool.cv.notify_one();
    return {};
  }
  try {
    StartThread(pool, refused);
    return {};
  } catch (const std::system_error& e) {
    // The lock was held since the push, so the task is still the last one queued; every task
    // before it keeps the thread it was given.
    std::function<void()> dropped = std::move(pool.tasks.back());
    pool.tasks.pop_back();
    lock.unlock();
    dropped = nullptr;  // its captures go outside the pool's lock
    return Error::Wrap(std::string(kErrNoThread.text) + ": " + e.code().message(), kErrNoThread);
  }
}

void RefuseThreadStartsForTest(int n, int after) {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mu);
  pool.passed_starts = after;
  pool.refused_starts = n;
}

}  // namespace base
