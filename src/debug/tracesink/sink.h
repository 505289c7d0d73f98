// Sink: the state that the producers of records share with the one writer task: the bounded
// queue, whether a record file is open, and the count of dropped records with its rate-limited
// report and its running total for the exported variables. The process has one (tracesink.cc);
// tests make their own with a FakeClock.
//
// Write and Flush may be called from any thread; StartWriter and Stop from one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/rate/sometimes.h"
#include "debug/tracesink/queue.h"
#include "debug/tracesink/trace_record.pb.h"
#include "debug/varz/var.h"
#include "host/globalpid/globalpid.h"

namespace debug::tracesink {

class Sink {
 public:
  struct Options {
    std::shared_ptr<const base::Clock> clock = base::RealClock();
    std::size_t queue_capacity = 100;
    // The process-wide id that framed records carry.
    std::function<std::uint64_t()> process_id = host::globalpid::Get;
    // Run once, when the first record is queued (the process registers its flush handler).
    std::function<void()> on_first_record = {};
  };

  explicit Sink(Options options);
  // Stops the writer task, if one runs.
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Frames `record` and queues it without waiting; drops it (counted when a queue exists) when
  // no writer runs or the queue is full. A record that cannot be framed is logged and dropped.
  void Write(TraceRecord record);
  // True while a record file is open or the queue exists.
  bool Active() const;
  // Has the writer flush what it holds and waits for it, each wait at most 5 seconds on the
  // sink's clock (then a WARNING); a writer that could not put everything it holds into its file
  // is a WARNING with its reason. Does nothing without a queue, or on the writer's own thread,
  // whose wait could never end.
  void Flush();

  // Makes the queue and starts `run` as the writer task, which must return once its stop token
  // is triggered. REQUIRES: no writer runs.
  void StartWriter(std::function<void(std::stop_token)> run);
  // Stops the writer, waits for it, and forgets the queue and the open-file mark.
  void Stop();

  // For the writer task.
  RecordQueue& queue() { return *queue_; }
  // The queue, for what may outlive the writer task by a moment (a ticker's last tick).
  std::shared_ptr<RecordQueue> shared_queue() const { return queue_; }
  const std::shared_ptr<const base::Clock>& clock() const { return options_.clock; }
  void SetFileOpen(bool open) { file_open_.store(open); }
  // Counts `n` dropped records and, at most once a second, logs "<cause>; dropped <count> trace
  // records" at WARNING with the count since the last such line.
  void CountDrops(std::int64_t n, std::string_view cause);
  // Every record dropped so far, whatever the cause.
  const debug::varz::Int& DroppedTotal() const { return dropped_total_; }

 private:
  Options options_;
  const std::shared_ptr<RecordQueue> queue_;
  std::atomic<bool> queue_exists_{false};
  std::atomic<bool> file_open_{false};
  std::atomic<bool> first_record_seen_{false};
  std::atomic<std::int64_t> dropped_{0};  // since the last report
  debug::varz::Int dropped_total_;
  base::rate::Sometimes drop_report_;
  std::atomic<std::thread::id> writer_id_{};
  std::jthread writer_;
};

}  // namespace debug::tracesink
