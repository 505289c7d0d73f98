// Waiting for the first of several ends: signals that close and contexts that end.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "base/context.h"
#include "base/signal/signal.h"

namespace base {

// One end to wait for: a signal's close, or a context's end (cancelled or past its deadline).
class Ending {
 public:
  Ending(Signal signal) : signal_(std::move(signal)) {}  // NOLINT: converts by design
  Ending(ContextPtr ctx) : ctx_(std::move(ctx)) {}       // NOLINT: converts by design

  bool Happened() const { return ctx_ ? static_cast<bool>(ctx_->Err()) : signal_.Closed(); }
  // Runs `f` once it happens (at once when it has); the stop handle of Signal::OnClose.
  StopFunc OnHappen(std::function<void()> f) const;

 private:
  Signal signal_;
  ContextPtr ctx_;
};

// Blocks until one of `ends` happens and returns its index: the lowest index among those that
// already had, else the one that happened first. To bound the wait, add a context with a
// deadline. REQUIRES: `ends` is not empty.
std::size_t WaitFirst(std::initializer_list<Ending> ends);

}  // namespace base
