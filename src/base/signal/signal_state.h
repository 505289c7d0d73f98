// The state of a base::Signal, for an owner that keeps it in its own allocation (a context's
// cancellable node) and hands out Signals that share the owner's ownership of it. Only the
// signal and such owners include this.
#pragma once

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

#include "base/signal/signal.h"

namespace base {

namespace signal_internal {
struct Callback;  // one function registered with OnClose (signal.cc)
}  // namespace signal_internal

struct Signal::State {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;                                              // guarded by mu
  std::list<std::shared_ptr<signal_internal::Callback>> callbacks;  // guarded by mu
};

}  // namespace base
