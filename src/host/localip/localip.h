// localip: the host's own non-loopback IP addresses, asked of the system at most every 300
// seconds.
//
// LocalIPs() serves the process from one cache on the real clock; a LocalIPCache of its own
// serves a test with a fake clock (the system behind both is host/os). Any thread: callers wait
// on the cache's mutex for one system query.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"

namespace host::localip {

// An address in its 16-byte form (an IPv4 address IPv4-mapped).
using IP16 = std::array<std::uint8_t, 16>;

class LocalIPCache {
 public:
  explicit LocalIPCache(std::shared_ptr<const base::Clock> clock);

  // The cached list while it is at most 300 seconds old and not empty; otherwise the system's
  // interface addresses (16-byte form, in the system's order) without loopback addresses and
  // texts that do not parse. A failed query writes "error resolving local IPs: error retrieving
  // local interfaces: <error>" to standard error, gives an empty list and keeps the cache.
  std::vector<IP16> LocalIPs();

 private:
  const std::shared_ptr<const base::Clock> clock_;
  std::mutex mu_;  // held for a whole call
  std::vector<IP16> cached_;
  base::MonoTime expiry_{};
};

// The process-wide cache's LocalIPs().
std::vector<IP16> LocalIPs();

}  // namespace host::localip
