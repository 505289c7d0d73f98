/*
 * Moves records from the sink's queue to a companion transport in batches. Run waits on the queue
 * and turns each wake-up into gathering a record, sending the batch or returning. Sending packs
 * the batch, empties it and only then deals with the transport, so a batch that fails is logged or
 * discarded and not retried. The batch and transport state has no lock, because only the thread in
 * Run touches it.
 */
#include "debug/tracesink/companion_writer.h"

#include <google/protobuf/any.pb.h>

#include <chrono>
#include <variant>

#include "base/format.h"
#include "base/log/log.h"
#include "base/timer/ticker.h"

namespace debug::tracesink {
namespace {

// The companion path that trace batches go to.
constexpr std::string_view kTracesPath = "/skiro/traces";
// A batch is sent once it holds more than this many bytes of records.
constexpr std::size_t kBatchBytes = 10240;
constexpr base::Duration kSendPeriod = std::chrono::seconds(1);

base::Result<google::protobuf::Any> Pack(const perftools::tracing::TovraskLogEntry& entry) {
  google::protobuf::Any any;
  if (!any.PackFrom(entry)) return base::Fail(base::Errorf("proto: cannot serialize %s", entry.GetTypeName()));
  return any;
}

}  // namespace

CompanionWriter::CompanionWriter(Sink& sink, std::string process_record, host::processinfo::ProcessInfo process,
                                 TransportConstructor constructor)
    : sink_(sink),
      process_record_(std::move(process_record)),
      process_(std::move(process)),
      constructor_(std::move(constructor)) {}

CompanionWriter::~CompanionWriter() = default;

void CompanionWriter::Run(const std::stop_token& stop) {
  base::log::V(1).Info("Initialized tovrask trace writer");
  // The ticker's callback only posts a tick to the queue, which keeps the sending itself on this
  // task's thread.
  const base::Ticker ticker(sink_.clock(), kSendPeriod,
                            [queue = sink_.shared_queue()](base::TimePoint) { queue->Tick(); });
  for (;;) {
    RecordQueue::Next next = sink_.queue().Wait(std::nullopt, stop);
    switch (next.wake) {
      case RecordQueue::Wake::kStop:
        // Records still in the batch are not sent on a stop; a flush beforehand sends them.
        return;
      case RecordQueue::Wake::kDeadline:
        break;
      case RecordQueue::Wake::kTick:
        base::log::V(2).Info("Periodic traces flush");
        SendBatch();
        break;
      case RecordQueue::Wake::kItem:
        if (auto* flush = std::get_if<FlushRequest>(&next.item)) {
          // The batch goes out before the acknowledgement, so whoever waits on the flush resumes
          // after the attempt to send. The acknowledgement follows even if that attempt failed.
          SendBatch();
          flush->ack->Done();
        } else {
          Add(std::move(std::get<std::string>(next.item)));
        }
        break;
    }
  }
}

void CompanionWriter::Add(std::string record) {
  // The size is taken before the record is moved from.
  bytes_ += record.size();
  entry_.add_serialized_message_set(std::move(record));
  // With records of 3,000 bytes, three make 9,000 and wait; the fourth makes 12,000 and sends all
  // four.
  if (bytes_ > kBatchBytes) SendBatch();
}

void CompanionWriter::SendBatch() {
  // An idle tick or flush ends here, so it neither sends an empty entry nor sets up the transport.
  if (entry_.serialized_message_set_size() == 0) return;
  auto packed = Pack(entry_);
  // Emptied before any of the returns below, so a failure cannot leave old records in the next
  // batch. The byte count has to be reset together with the entry.
  entry_.Clear();
  bytes_ = 0;
  if (!packed) {
    base::log::Errorf("Failed to marshal tovrask log entry; dropping traces: %v", packed.error());
    return;
  }
  if (!set_up_) SetUpTransport();
  if (!transport_) return;
  if (base::Error err = transport_->Send(*packed, sink_.clock()->Now())) {
    base::log::Errorf("Failed to send traces to the tovrask; dropping traces: %v", err);
  }
}

void CompanionWriter::SetUpTransport() {
  // Set before anything can fail. Each early return below leaves transport_ null, and SendBatch
  // will not try again.
  set_up_ = true;
  auto transport = constructor_(kTracesPath, process_);
  // A constructor that succeeds with a null pointer is turned into an error, so it takes the same
  // path as a failed one.
  if (transport && *transport == nullptr) transport = base::Fail(base::Errorf("the constructor gave no transport"));
  if (!transport) {
    base::log::Errorf("Failed to create tovrask transport; disabling tovrask tracing: %v", transport.error());
    return;
  }
  perftools::tracing::TovraskLogEntry first;
  first.add_serialized_message_set(process_record_);
  auto packed = Pack(first);
  if (!packed) {
    base::log::Errorf("Failed to marshal processInfo; disabling tovrask tracing: %v", packed.error());
    return;
  }
  if (base::Error err = (*transport)->Send(*packed, sink_.clock()->Now())) {
    base::log::Errorf("Failed to initialize tovrask skiro support; disabling tovrask tracing: %v", err);
    return;
  }
  // Kept only once the process record was accepted, so no batch can go out ahead of it.
  transport_ = std::move(*transport);
}

}  // namespace debug::tracesink
