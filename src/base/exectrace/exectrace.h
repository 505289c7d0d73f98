// The execution tracer's tasks, regions and log entries. This build records none: every call
// does nothing and IsEnabled is false, so a caller that would build an expensive entry asks
// first. Header only: nothing to link.
#pragma once

#include <string_view>
#include <utility>

#include "base/context.h"

namespace base::exectrace {

constexpr bool IsEnabled() { return false; }

// One traced piece of work; a task's context carries it to the regions and entries within.
class Task {
 public:
  void End() const {}
};
inline std::pair<ContextPtr, Task> NewTask(ContextPtr ctx, std::string_view /*type*/) {
  return {std::move(ctx), Task{}};
}

// A span of time on one thread within the context's task.
class Region {
 public:
  void End() const {}
};
inline Region StartRegion(const ContextPtr& /*ctx*/, std::string_view /*type*/) { return Region{}; }
// Runs `f` as a region.
template <class F>
void WithRegion(const ContextPtr& /*ctx*/, std::string_view /*type*/, F&& f) {
  std::forward<F>(f)();
}

// A log entry in the context's task.
inline void Log(const ContextPtr& /*ctx*/, std::string_view /*category*/, std::string_view /*message*/) {}

}  // namespace base::exectrace
