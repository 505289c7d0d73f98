// binarylog: a stream of protocol-buffer entries, each stamped with a time and three caller-given
// identifiers, for later offline analysis.
//
// New(severity) picks one sink for the life of the Log: record files on local disk (one series
// per severity, "BINARY_INFO" ... "BINARY_FATAL"), batches handed to the host companion's remote
// sink, or nowhere. The first record of every file and of every batch is a header entry that
// describes the process. A Log has no lock: its owner serialises every call.
//
//   auto log = binarylog::New(base::log::Severity::kInfo);
//   log.Write(0, trace_id, call_id, payload, "rpc_logentry", now);
//   log.w->Flush();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <google/protobuf/any.pb.h>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/log/severity.h"
#include "base/result.h"
#include "host/processinfo/processinfo.pb.h"
#include "rpc/observability/records/binarylog/binarylog.pb.h"

namespace rpc::observability::records::binarylog {

using Severity = base::log::Severity;

// Reads DEFAULT_BINARYINFO_TO_TOVRASK, HALVANE_DISKLESS_MODE and OSTREL_TASK_HANDLE and declares
// binarylog_to_tovrask and blog_dir. A boolean variable that does not parse ends the process with
// "trace: error parsing %s=%q: %v" (status 1). Start-up thread, once.
void Init();

// Where a remote writer hands its batches.
class EnvSink {
 public:
  virtual ~EnvSink() = default;
  virtual base::Error Put(const google::protobuf::Any& message, base::TimePoint t) = 0;
};

// The sink of a Log.
class recordWriter {
 public:
  virtual ~recordWriter() = default;
  // Hands everything gathered to the sink's destination.
  virtual base::Error Flush() = 0;
  // Writes `entry`, preceded by `header` when it starts a new file or batch.
  virtual base::Error WriteRecord(const BinaryLogEntry& header, const BinaryLogEntry& entry, base::TimePoint t) = 0;
  // The disk writer's current file, or its last one after rotation; empty otherwise.
  virtual std::string Filename() const { return {}; }
};

// The file tag of a severity: "BINARY_INFO", "BINARY_WARNING", "BINARY_ERROR", "BINARY_FATAL";
// empty for any other value.
std::string FileTag(Severity severity);

class Log {
 public:
  // Writes a data entry stamped `t` (seconds since 1970 with a fraction). An absent `message`
  // leaves EmbeddedMessage out; an empty one writes it with length 0. Errors of the sink are
  // returned unchanged.
  base::Error Write(std::uint64_t threadID, std::uint64_t transactionID, std::uint64_t parentRPCID,
                    std::optional<base::ByteView> message, std::string_view embeddedType, base::TimePoint t);

  std::unique_ptr<recordWriter> w;
  // The process description shared by every header entry; absent with the null writer.
  std::optional<BinaryLogEntry::Header> header;
};

// A Log over the remote sink (binarylog_to_tovrask), else local disk when it is available, else
// nowhere (logged at verbosity 2 as "Disabled binary logging."). A remote sink that cannot be
// made is a WARNING "Can't create tovrask-backed binary log writer: %v". Never fails.
Log New(Severity severity);

// The process record, made only when a remote sink asks for it.
using ProcessRecordProvider = std::function<host::processinfo::ProcessInfo()>;
using RemoteSinkEnabledHook = std::function<bool()>;
using NewRemoteSinkHook =
    std::function<base::Result<std::unique_ptr<EnvSink>>(std::string_view path, const ProcessRecordProvider& info)>;

// Replace the remote hooks and return the previous ones. The defaults: enabled when
// binarylog_to_tovrask is set, or in diskless mode with the companion enabled; the sink fails
// with "tovrask binary logs hooks are not installed". REQUIRES: no New runs meanwhile.
RemoteSinkEnabledHook SetRemoteSinkEnabled(RemoteSinkEnabledHook hook);
NewRemoteSinkHook SetNewRemoteSink(NewRemoteSinkHook hook);

// Sets binarylog_to_tovrask and blog_dir and the diskless-mode facts as the environment would;
// for tests.
void SetForTest(bool to_tovrask, std::string blog_dir, bool diskless, std::string task_handle);

}  // namespace rpc::observability::records::binarylog
