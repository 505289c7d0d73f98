#include "base/log/exit_flush.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>

#include "base/exit.h"
#include "base/format.h"
#include "base/log/stderr_sink.h"
#include "base/stackdump/stackdump.h"
#include "halvane/registry/registry.h"

namespace base::log {
namespace {

using namespace std::chrono_literals;

constexpr auto kExitFlushLimit = 10s;
constexpr auto kWaitForOtherFlush = 15s;

struct ExitState {
  std::atomic<bool> token{false};  // taken by the one exit flush of the process
  std::promise<void> done_promise;
  std::shared_future<void> done = done_promise.get_future().share();
  std::atomic<bool> hook_registered{false};
};

ExitState& State() {
  static auto* state = new ExitState();
  return *state;
}

bool TakeToken() { return !State().token.exchange(true); }

// Runs the flush handlers within the limit and reports a time-out on standard error.
void ExitFlush() {
  auto [done, err] = halvane::registry::FlushWithTimeout(kExitFlushLimit);
  if (err) WriteAll(2, err.message() + "\n");
  State().done_promise.set_value();
}

void ExitHook() {
  if (TakeToken()) {
    ExitFlush();
    return;
  }
  WriteAll(2, Sprintf("Waiting %v on a previous flush to finish, caller:\n%s\n", "15s", stackdump::CallerText(0)));
  if (State().done.wait_for(kWaitForOtherFlush) == std::future_status::ready) {
    WriteAll(2, Sprintf("Done waiting for flushing to finish in another call, waiting another %v to allow the "
                        "first call to execute crash reporting (kadavro) and exit with the original exit code\n",
                        "15s"));
  } else {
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

}  // namespace base::log
