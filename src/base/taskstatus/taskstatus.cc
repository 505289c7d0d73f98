/*
 * Keeps one hook for the process behind a mutex and calls a copy of it.
 */
#include "base/taskstatus/taskstatus.h"

#include <mutex>

namespace base::taskstatus {
namespace {

struct State {
  std::mutex mu;
  Hook hook;
};

State& GetState() {
  // Never deleted, so reports during static destruction still find it.
  static auto* state = new State();
  return *state;
}

}  // namespace

void SetHook(Hook hook) {
  State& s = GetState();
  std::lock_guard<std::mutex> l(s.mu);
  s.hook = std::move(hook);
}

void Report(std::string_view status) {
  State& s = GetState();
  Hook hook;
  {
    std::lock_guard<std::mutex> l(s.mu);
    hook = s.hook;
  }
  // Called without the lock, so a hook may itself call SetHook.
  if (hook) hook(status);
}

}  // namespace base::taskstatus
