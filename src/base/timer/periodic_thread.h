// base::PeriodicThread: a named thread of its own that runs a function every period of a clock.
//
// For background work that lives as long as its owner and may take a while (reading files,
// walking a table), so that it does not hold up the clock's shared timer thread (timer.h). Runs
// follow the clock's monotonic face: the n-th run is due n periods after construction; runs
// that fall due while the function is still busy, or that a FakeClock jumps over, count as one.
// With a FakeClock the function runs when the test advances the clock, and AwaitRuns tells the
// test when it has. The thread carries `name` in the system's thread list
// (/proc/self/task/*/comm) from its start on, so a look at a process shows what it runs.
//
// Thread-safe. A process-wide task is made once and never destroyed; process exit does not wait
// for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "base/clock.h"

namespace base {

class PeriodicThread {
 public:
  // Starts the thread `name` (at most 15 bytes, the system's limit), which runs `run` every
  // `period` on `clock`. With a period of 0 or less it never runs `run` and only waits to be
  // stopped. The thread names itself as it starts.
  PeriodicThread(std::string_view name, std::shared_ptr<const Clock> clock, Duration period, std::function<void()> run);
  // Stops the thread and waits for it (and so for a run under way).
  ~PeriodicThread();
  PeriodicThread(const PeriodicThread&) = delete;
  PeriodicThread& operator=(const PeriodicThread&) = delete;

  // For tests: blocks until `run` has finished at least `n` times.
  void AwaitRuns(std::uint64_t n) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace base
