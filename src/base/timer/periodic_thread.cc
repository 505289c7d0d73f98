#include "base/timer/periodic_thread.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

namespace base {

struct PeriodicThread::State {
  std::shared_ptr<const Clock> clock;
  Duration period{};
  std::function<void()> run;
  std::mutex mu;                // guards what follows
  std::condition_variable cv;   // stopped, or a run finished
  bool stopped = false;
  std::uint64_t runs = 0;       // finished runs
  MonoTime next;                // when the next run is due

  void Loop() {
    std::unique_lock<std::mutex> l(mu);
    if (period <= Duration::zero()) {
      cv.wait(l, [&] { return stopped; });
      return;
    }
    for (;;) {
      if (clock->WaitUntilMonotonic(l, cv, next, [&] { return stopped; })) return;
      const MonoTime now = clock->Monotonic();
      next += period * ((now - next) / period + 1);
      l.unlock();
      run();
      l.lock();
      ++runs;
      cv.notify_all();
    }
  }
};

PeriodicThread::PeriodicThread(std::string_view name, std::shared_ptr<const Clock> clock, Duration period,
                               std::function<void()> run)
    : state_(std::make_shared<State>()) {
  state_->clock = std::move(clock);
  state_->period = period;
  state_->run = std::move(run);
  state_->next = state_->clock->Monotonic() + period;
  // The thread names itself: naming another thread goes through a file of /proc and costs a
  // start-up far more than the thread does.
  thread_ = std::thread([state = state_, name = std::string(name.substr(0, 15))] {
    ::pthread_setname_np(::pthread_self(), name.c_str());
    state->Loop();
  });
}

PeriodicThread::~PeriodicThread() {
  {
    std::lock_guard<std::mutex> l(state_->mu);
    state_->stopped = true;
  }
  state_->cv.notify_all();
  thread_.join();
}

void PeriodicThread::AwaitRuns(std::uint64_t n) const {
  std::unique_lock<std::mutex> l(state_->mu);
  state_->cv.wait(l, [&] { return state_->runs >= n; });
}

}  // namespace base
