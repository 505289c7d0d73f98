// RecordQueue: the bounded queue between the producers of records and the one writer task, and
// the flush requests that travel through it.
//
// Producers put serialized records in without waiting (TryPush); the flush handler waits a
// bounded time for room (PushWithin) and then for the writer's acknowledgement. The writer
// waits for the next item, a tick of its ticker, a deadline of its own or a stop request. All
// waits are on the queue's clock, so tests drive them with a FakeClock. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "base/clock.h"
#include "base/error.h"

namespace debug::tracesink {

// The writer's answer to one flush request.
class Acknowledgement {
 public:
  // Marks the flush as finished and wakes the waiter; `err` says why records the writer holds
  // are not in their file yet (empty: everything is).
  void Done(base::Error err = {});
  // Waits at most `limit` on `clock`; the flush's outcome once it finished, none before.
  std::optional<base::Error> WaitWithin(const base::Clock& clock, base::Duration limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<base::Error> outcome_;  // guarded by mu_
};

// Asks the writer to flush what it holds and then to acknowledge.
struct FlushRequest {
  std::shared_ptr<Acknowledgement> ack;
};

// One item of the queue: the bytes of a framed record, or a flush request.
using QueueItem = std::variant<std::string, FlushRequest>;

class RecordQueue {
 public:
  RecordQueue(std::shared_ptr<const base::Clock> clock, std::size_t capacity);

  // Appends `record` when there is room; false (and the record is dropped) when the queue is full.
  bool TryPush(std::string record);
  // Appends `item`, waiting at most `limit` for room; false when no room came.
  bool PushWithin(QueueItem item, base::Duration limit);

  // What woke the writer.
  enum class Wake { kItem, kTick, kDeadline, kStop };
  struct Next {
    Wake wake;
    QueueItem item;  // for kItem
  };
  // Waits for the first of: an item (taken out of the queue), a pending tick (cleared), the
  // monotonic `deadline` when there is one, a stop request on `stop`. Items come before ticks.
  Next Wait(std::optional<base::MonoTime> deadline, const std::stop_token& stop);
  // Marks a tick as pending and wakes the writer; ticks that pile up count as one.
  void Tick();
  // Drops every queued item; for a writer that is being stopped.
  void Clear();

  std::size_t size() const;
  const std::shared_ptr<const base::Clock>& clock() const { return clock_; }

 private:
  const std::shared_ptr<const base::Clock> clock_;
  const std::size_t capacity_;
  mutable std::mutex mu_;              // guards items_ and tick_
  std::condition_variable items_cv_;   // an item or a tick came
  std::condition_variable room_cv_;    // an item left
  std::deque<QueueItem> items_;
  bool tick_ = false;
};

}  // namespace debug::tracesink
