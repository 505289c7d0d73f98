/*
 * Connects the record queue to one process-wide binary log. The queue's writer thread comes in
 * through writeBinaryLogRecord, while a flush first drains the queue and then flushes the log
 * itself. One mutex covers making, writing, flushing and resetting the log, so these never
 * overlap.
 */
#include "rpc/binarylog/binarylog_process.h"

#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/log/log.h"
#include "rpc/binarylog/binarylog_counters.h"
#include "rpc/core/options.h"
#include "rpc/observability/records/binarylog/binarylog.h"

namespace rpc {
namespace {

namespace binarylog = observability::records::binarylog;

constexpr std::int64_t kBinaryLogBudget = 16 << 20;

// Null until start-up makes the queue; flushBinaryLog allows for that, BinaryLogQueue relies on it
// being set.
logQueue* process_queue = nullptr;

struct ProcessLog {
  std::mutex mu;
  std::optional<binarylog::Log> log;  // made on first use
};

// Never deleted, so a flush during exit still finds the mutex and the log.
ProcessLog& TheProcessLog() {
  static auto* log = new ProcessLog();
  return *log;
}

binarylog::Log& LogLocked(ProcessLog& p) {
  if (!p.log) p.log = binarylog::New(binarylog::Severity::kInfo);
  return *p.log;
}

}  // namespace

logQueue& BinaryLogQueue() { return *process_queue; }

base::Error writeBinaryLogRecord(const logEntry& e) {
  ProcessLog& p = TheProcessLog();
  std::lock_guard lock(p.mu);
  base::Error err = LogLocked(p).Write(0, e.traceID, e.callID, base::ByteView(e.buf), "rpc_logentry", e.ts);
  if (err) binaryLogErr(err);
  return err;
}

void flushBinaryLog() {
  if (!RuntimeOptions().binarylog.Load()) return;
  // Must come before p.mu is taken: the writer needs that mutex for each record, so draining while
  // holding it would stall until the flush's waits ran out.
  if (process_queue) process_queue->Flush();
  ProcessLog& p = TheProcessLog();
  std::lock_guard lock(p.mu);
  binarylog::Log& log = LogLocked(p);
  if (base::Error err = log.w->Flush()) {
    binaryLogErr(err);
    base::log::Errorf("rpc: failed to flush binary log to %v: %v", log.w->Filename(), err);
    return;
  }
  base::log::V(1).Infof("rpc: flushed binary log to %q", log.w->Filename());
}

void ResetProcessBinaryLogForTest() {
  ProcessLog& p = TheProcessLog();
  std::lock_guard lock(p.mu);
  p.log.reset();
}

namespace internal {

void StartProcessBinaryLogQueue() { process_queue = new logQueue(kBinaryLogBudget, writeBinaryLogRecord); }

}  // namespace internal
}  // namespace rpc
