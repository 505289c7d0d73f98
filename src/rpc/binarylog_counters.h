// The binary log's exported counters, "rpc-binary-log-errors" and
// "rpc-binary-log-entries-dropped", published by rpc::Init(). Any thread may count into them.
#pragma once

#include "debug/varz/var.h"

namespace rpc {

debug::varz::Int& BinaryLogErrors();
debug::varz::Int& BinaryLogEntriesDropped();

namespace internal {
// Publishes both counters. Start-up thread, once.
void PublishBinaryLogCounters();
}  // namespace internal

}  // namespace rpc
