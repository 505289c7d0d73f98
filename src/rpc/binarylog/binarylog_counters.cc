/*
 * Holds the two counters as function-local statics, made on first use and not destroyed, so they
 * can be counted into before they are published and during process exit.
 */
#include "rpc/binarylog/binarylog_counters.h"

#include "base/log/log.h"
#include "debug/varz/registry.h"

namespace rpc {

debug::varz::Int& BinaryLogErrors() {
  static auto* counter = new debug::varz::Int();
  return *counter;
}

debug::varz::Int& BinaryLogEntriesDropped() {
  static auto* counter = new debug::varz::Int();
  return *counter;
}

void binaryLogErr(const base::Error& err) {
  base::log::V(2).Infof("rpc: binarylog: %v", err);
  // Counted whatever the log verbosity is.
  BinaryLogErrors().Add(1);
}

namespace internal {

void PublishBinaryLogCounters() {
  debug::varz::Publish("rpc-binary-log-errors", BinaryLogErrors());
  debug::varz::Publish("rpc-binary-log-entries-dropped", BinaryLogEntriesDropped());
}

}  // namespace internal
}  // namespace rpc
