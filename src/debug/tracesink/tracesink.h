// tracesink: takes the trace records of finished spans and delivers them out of the process,
// into record files on local disk that the machine's tracing daemon collects, or in batches
// through the host companion service.
//
// Producers never wait: WriteRecord serializes on the caller's thread and hands the bytes to a
// bounded queue that one background task drains; a full queue drops and counts. The queue and
// its task are made by the start-up hook that Init registers; until it has run, every record is
// dropped and tracing is not active. A component may install an alternative sink instead, which
// then receives every record that the record filter lets through.
//
// Any thread may call every function here.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/result.h"
#include "debug/tracesink/trace_record.pb.h"

namespace google::protobuf {
class Any;
}
namespace host::processinfo {
class ProcessInfo;
}

namespace debug::tracesink {

// Declares the options trace_log_config_file and enable_tovrask_trace_logging and registers the
// start-up hook that chooses and starts the writer.
void Init();

// Delivers one record: to the alternative sink when one is installed (unless the filter drops
// it), else into the queue of the running writer, else nowhere. Never blocks on the writer.
void WriteRecord(TraceRecord record);

// True while a record file is open or a writer's queue exists: records written now may reach
// the collector. Span code asks this before it builds a record.
bool Active();

// Tells whether a record is to be dropped (true) before it reaches the alternative sink.
using RecordFilter = std::function<bool(const TraceRecord&)>;
// Replaces the record filter (an empty filter drops nothing) and returns the function that puts
// the previous one back.
std::function<void()> InstallRecordSinkFilter(RecordFilter filter);

// A destination that takes the records in place of the files and the companion service.
class AlternativeSink {
 public:
  virtual ~AlternativeSink() = default;
  // Called on the producer's thread, possibly from several threads at once.
  virtual void WriteRecord(const TraceRecord& record) = 0;
};
// Installs `sink` (null removes it) and returns the one it replaces.
std::shared_ptr<AlternativeSink> SetAlternativeSink(std::shared_ptr<AlternativeSink> sink);

// The companion service's side of the companion path, installed by the host environment.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends one packed batch with the time of sending. Called by the writer task only.
  virtual base::Error Send(const google::protobuf::Any& message, base::TimePoint time) = 0;
};
// Makes the transport for a companion path and the process record.
using TransportConstructor = std::function<base::Result<std::unique_ptr<Transport>>(
    std::string_view path, const host::processinfo::ProcessInfo& process)>;
// Replaces the transport constructor; an empty one restores the default, which fails with
// "tovrask tracing hooks are not installed". A writer that has already set up its transport
// keeps it.
void SetTransportConstructor(TransportConstructor constructor);

}  // namespace debug::tracesink
