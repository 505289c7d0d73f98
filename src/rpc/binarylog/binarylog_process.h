// The binary-log layer of the in-house RPC (rpc/binarylog/): the binary logging of calls, that is
// the full-messages option's value, the record queue with its writer thread, the process's binary
// log and the per-call hook that writes to it. It uses the core, the wire, the call and the hooks.
//
// The process's call binary log: its queue with the writer thread, and the binary log of
// severity INFO that the writer fills, made on first use (the first record or flush).
#pragma once

#include "rpc/binarylog/binarylog_queue.h"

namespace rpc {

// The process-wide queue. REQUIRES: rpc::Init() has started it.
logQueue& BinaryLogQueue();

// Writes everything queued, then flushes the binary log ("rpc: failed to flush binary log to
// %v: %v" on failure). Nothing while rpc_binarylog is off. Runs in every flush of the process's
// log, at exit too; never waits more than twice logQueue::kFlushWait for the writer.
void flushBinaryLog();

// The writer's step: one record into the binary log (thread id 0, embedded type
// "rpc_logentry"); an error, which loses the record, goes to binaryLogErr and is returned.
base::Error writeBinaryLogRecord(const logEntry& e);

// For tests: drops the process's binary log unflushed, so that the next record or flush makes a
// new one where the binary-log settings then say (an earlier flush of the process, by any test,
// made it where they said at that time).
void ResetProcessBinaryLogForTest();

namespace internal {
// Makes the process-wide queue (16 MiB budget) and starts its writer. Start-up thread, once.
void StartProcessBinaryLogQueue();
}  // namespace internal

}  // namespace rpc
