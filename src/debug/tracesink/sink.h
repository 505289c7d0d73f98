// Sink: the state that the producers of records share with the one writer task: the bounded
// queue, whether a record file is open, and the count of dropped records with its rate-limited
// report and its running total for the exported variables. The report names every drop: at most
// a second late, and at once when the sink is flushed or stopped or its writer's file takes
// records again. The process has one (tracesink.cc); tests make their own with a FakeClock.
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
#include "base/rate/drop_report.h"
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
  // is a WARNING with its reason. Then names the drops not yet named. Does nothing without a
  // queue, or on the writer's own thread, whose wait could never end.
  void Flush();

  // Makes the queue and starts `run` as the writer task, which must return once its stop token
  // is triggered. REQUIRES: no writer runs.
  void StartWriter(std::function<void(std::stop_token)> run);
  // Stops the writer, waits for it, names the drops not yet named, and forgets the queue and the
  // open-file mark.
  void Stop();

  // For the writer task.
  RecordQueue& queue() { return *queue_; }
  // The queue, for what may outlive the writer task by a moment (a ticker's last tick).
  std::shared_ptr<RecordQueue> shared_queue() const { return queue_; }
  const std::shared_ptr<const base::Clock>& clock() const { return options_.clock; }
  void SetFileOpen(bool open) { file_open_.store(open); }
  // Counts `n` dropped records for `cause`. They are named by a WARNING "<cause>; dropped <count>
  // trace records", which comes at most once a second and counts the drops since the last one
  // (the cause is the latest's): at once when a second has passed since the last, else when that
  // second ends.
  void CountDrops(std::int64_t n, std::string_view cause);
  // Names the drops not yet named, at once: for the writer when its file takes records again.
  void NameDrops() { drop_report_.Flush(); }
  // Every record dropped so far, whatever the cause.
  const debug::varz::Int& DroppedTotal() const { return dropped_total_; }

 private:
  // Has the writer flush and waits for its answer, each wait bounded; logs what the flush gave.
  void FlushWriter();

  Options options_;
  const std::shared_ptr<RecordQueue> queue_;
  std::atomic<bool> queue_exists_{false};
  std::atomic<bool> file_open_{false};
  std::atomic<bool> first_record_seen_{false};
  debug::varz::Int dropped_total_;
  base::rate::DropReport drop_report_;
  std::atomic<std::thread::id> writer_id_{};
  std::jthread writer_;
};

}  // namespace debug::tracesink
