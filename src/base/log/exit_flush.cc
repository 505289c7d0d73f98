#include "base/log/exit_flush.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "base/exit.h"
#include "base/format.h"
#include "base/log/stderr_sink.h"
#include "base/registry/registry.h"
#include "base/stackdump/stackdump.h"

namespace base::log {
namespace {

using namespace std::chrono_literals;

constexpr auto kExitFlushLimit = 10s;
constexpr auto kWaitForOtherFlush = 15s;

struct ExitState {
  std::atomic<bool> token{false};  // taken by the one exit flush of the process
  std::mutex mu;                   // guards done
  std::condition_variable done_cv;
  bool done = false;  // the exit flush has finished
  std::atomic<bool> hook_registered{false};
  // Set while the process starts (or by a test before any exit), read by the exit flush.
  std::function<void()> file_flush;
  std::function<void()> extra_flush;
  std::shared_ptr<const Clock> clock = RealClock();
};

ExitState& State() {
  static auto* state = new ExitState();
  return *state;
}

bool TakeToken() { return !State().token.exchange(true); }

// Registers the exit's own handlers, runs every handler within the limit and reports a time-out
// on standard error; then tells waiting exits that it has finished.
void ExitFlush() {
  ExitState& s = State();
  halvane::registry::OnFlush(&WriteCoverageReport);
  if (s.extra_flush) halvane::registry::OnFlush(s.extra_flush);
  if (s.file_flush) halvane::registry::OnFlush(s.file_flush);
  auto [done, err] = halvane::registry::FlushWithTimeout(kExitFlushLimit, s.clock);
  if (err) WriteAll(2, err.message() + "\n");
  {
    std::lock_guard<std::mutex> l(s.mu);
    s.done = true;
  }
  s.done_cv.notify_all();
}

void ExitHook() {
  if (TakeToken()) {
    ExitFlush();
    return;
  }
  ExitState& s = State();
  WriteAll(2, Sprintf("Waiting %v on a previous flush to finish, caller:\n%s\n", "15s", stackdump::CallerText(0)));
  std::unique_lock<std::mutex> l(s.mu);
  if (s.clock->WaitFor(l, s.done_cv, kWaitForOtherFlush, [&] { return s.done; })) {
    l.unlock();
    WriteAll(2, Sprintf("Done waiting for flushing to finish in another call, waiting another %v to allow the "
                        "first call to execute crash reporting (kadavro) and exit with the original exit code\n",
                        "15s"));
    // The first exit ends the process meanwhile; this one ends it only if that one does not.
    std::mutex pause_mu;
    std::condition_variable never;
    std::unique_lock<std::mutex> pause(pause_mu);
    s.clock->WaitFor(pause, never, kWaitForOtherFlush, [] { return false; });
  } else {
    l.unlock();
    WriteAll(2, "Gave up waiting for previous flush to finish, crash information may be lacking, please report "
                "at the maintainers' issue tracker\n");
  }
}

}  // namespace

void RegisterExitHook() {
  if (State().hook_registered.exchange(true)) {
    WriteAll(2, "HalvaneRegisterExitFunction called more than once\n");
    std::abort();
  }
  SetExitFlush(&ExitHook);
}

void FlushAtExit() {
  if (halvane::registry::IsFlushing()) return;
  if (TakeToken()) ExitFlush();
}

void SetExitFileFlush(std::function<void()> flush) { State().file_flush = std::move(flush); }

void SetExtraExitFlush(std::function<void()> flush) { State().extra_flush = std::move(flush); }

void SetExitClockForTest(std::shared_ptr<const Clock> clock) { State().clock = std::move(clock); }

}  // namespace base::log
