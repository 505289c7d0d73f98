#include "debug/tracesink/sink.h"

#include <chrono>
#include <optional>

#include "base/log/log.h"
#include "debug/tracesink/framing.h"

namespace debug::tracesink {
namespace {

// How long a flush waits for room in the queue, and then for the writer's acknowledgement.
constexpr base::Duration kFlushWait = std::chrono::seconds(5);
// How often at most a line names the dropped records.
constexpr base::Duration kDropReportInterval = std::chrono::seconds(1);

void DropLine(std::int64_t count, std::string_view cause) {
  base::log::Warningf("%s; dropped %d trace records", cause, count);
}

}  // namespace

Sink::Sink(Options options)
    : options_(std::move(options)),
      queue_(std::make_shared<RecordQueue>(options_.clock, options_.queue_capacity)),
      drop_report_(kDropReportInterval, options_.clock, DropLine) {}

Sink::~Sink() { Stop(); }

void Sink::Write(TraceRecord record) {
  // Without a writer the record goes nowhere; it is not even framed.
  if (!queue_exists_.load()) return;
  auto framed = FrameTraceRecord(std::move(record), options_.clock->Now(), options_.process_id());
  if (!framed) {
    base::log::Errorf("writeRecord: %v", framed.error());
    return;
  }
  if (!first_record_seen_.exchange(true) && options_.on_first_record) options_.on_first_record();
  if (!queue_->TryPush(std::move(*framed))) CountDrops(1, "Traces queue is full");
}

bool Sink::Active() const { return file_open_.load() || queue_exists_.load(); }

void Sink::Flush() {
  if (!queue_exists_.load() || std::this_thread::get_id() == writer_id_.load()) return;
  base::log::V(1).Info("Flushing traces on demand");
  FlushWriter();
  drop_report_.Flush();
}

void Sink::FlushWriter() {
  auto ack = std::make_shared<Acknowledgement>();
  if (!queue_->PushWithin(FlushRequest{ack}, kFlushWait)) {
    base::log::Warning("Flushing traces gave up: no room in the trace queue after 5s");
    return;
  }
  const std::optional<base::Error> outcome = ack->WaitWithin(*options_.clock, kFlushWait);
  if (!outcome) {
    base::log::Warning("Flushing traces gave up: the trace writer did not answer within 5s");
    return;
  }
  if (*outcome) {
    base::log::Warningf("Flushing traces failed: %v", *outcome);
    return;
  }
  base::log::V(1).Info("Successfully flushed.");
}

void Sink::StartWriter(std::function<void(std::stop_token)> run) {
  queue_exists_.store(true);
  writer_ = std::jthread([this, run = std::move(run)](std::stop_token stop) {
    // Set here, before the task's first step, so that a flush it calls already knows its thread.
    writer_id_.store(std::this_thread::get_id());
    run(std::move(stop));
  });
}

void Sink::Stop() {
  if (writer_.joinable()) {
    writer_.request_stop();
    writer_.join();
  }
  drop_report_.Flush();
  writer_id_.store(std::thread::id());
  queue_exists_.store(false);
  file_open_.store(false);
  queue_->Clear();
}

void Sink::CountDrops(std::int64_t n, std::string_view cause) {
  dropped_total_.Add(n);
  drop_report_.Add(n, cause);
}

}  // namespace debug::tracesink
