// The binary log's exported counters, "rpc-binary-log-errors" and
// "rpc-binary-log-entries-dropped", published by rpc::Init(), and the report of the call binary
// log's errors. Any thread may count into them.
#pragma once

#include "base/error.h"
#include "debug/varz/var.h"

namespace rpc {

debug::varz::Int& BinaryLogErrors();
debug::varz::Int& BinaryLogEntriesDropped();

// Logs "rpc: binarylog: <err>" at verbosity 2 and counts it in "rpc-binary-log-errors".
void binaryLogErr(const base::Error& err);

namespace internal {
// Publishes both counters. Start-up thread, once.
void PublishBinaryLogCounters();
}  // namespace internal

}  // namespace rpc
