// fswatch::Queue: the events and errors of a watcher, in the order they happened, for one
// reader that waits on them and on a clock at the same time.
//
// Producers (the watcher's reader thread) Push; Close wakes the reader for good. Any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <variant>

#include "base/clock.h"
#include "base/error.h"
#include "host/fswatch/fswatch.h"

namespace host::fswatch {

class Queue {
 public:
  struct Timeout {};
  struct Closed {};
  using Item = std::variant<Event, base::Error, Timeout, Closed>;

  void Push(Event event);
  void Push(base::Error err);
  // After Close, Wait gives what is still queued and then Closed.
  void Close();

  // The oldest event or error, else Closed once closed, else waits until one comes or the
  // monotonic face of `clock` reaches `deadline` (then Timeout).
  Item Wait(const base::Clock& clock, base::MonoTime deadline);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::variant<Event, base::Error>> items_;  // guarded by mu_
  bool closed_ = false;                                   // guarded by mu_
};

}  // namespace host::fswatch
