// Storage client options that are not settled yet: read-stall time-outs, client metrics, and
// bidirectional reads. Each is a client option that the object-storage client picks out of its
// option list; the transport ignores them.
//
// Options are immutable once made; any thread.
#pragma once

#include <chrono>
#include <memory>

#include "cloud/transport/option/option.h"

namespace cloud::storage::experimental {

struct ReadStallTimeoutConfig {
  // The smallest stall time-out.
  std::chrono::nanoseconds Min{0};
  // The share of requests expected to finish within the time-out.
  double TargetPercentile = 0;
};

// Per-bucket adaptive read-stall time-outs for XML reads: each attempt's answer head, and then
// each read of its body, must come within the bucket's time-out (at least Min), or the attempt
// is cancelled and the read goes on under the retry policy (a body reopens at its first unseen
// byte). Fills `config` in place first: a zero Min becomes 500 ms and a zero TargetPercentile
// 0.99.
transport::option::ClientOptionPtr WithReadStallTimeout(ReadStallTimeoutConfig* config);
// Stored only; nothing in this system exports metrics.
transport::option::ClientOptionPtr WithMetricInterval(std::chrono::nanoseconds interval);
transport::option::ClientOptionPtr WithMetricExporter(std::shared_ptr<const void> exporter);
// Stored only; the HTTP transport has no bidirectional reads.
transport::option::ClientOptionPtr WithGRPCBidiReads();

}  // namespace cloud::storage::experimental
