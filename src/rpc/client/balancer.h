// What a client channel asks of its backend picker and of its source of backend addresses.
//
// The channel tells a balancer which backend addresses are usable (Up, Down and, for a balancer
// that follows lame duck itself, EnterLameduck and ExitLameduck) while it holds its own lock, so a
// balancer must never call back into the channel from those operations. Get, Put and Close are
// called without the channel's lock, from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace rpc {

class Call;

class Balancer {
 public:
  virtual ~Balancer() = default;
  virtual base::Error Close() = 0;
  // `addr` can no longer take calls.
  virtual void Down(const std::string& addr) = 0;
  // The address for `call`, which the channel hands back through Put once the call is done
  // with it.
  virtual base::Result<std::string> Get(const Call& call) = 0;
  virtual std::string Name() const = 0;
  virtual void Put(const std::string& addr, const Call& call) = 0;
  // `addr` is connected and may take calls.
  virtual void Up(const std::string& addr) = 0;
};

// A balancer whose operations may run from several threads at once, as a channel calls them.
class ConcurrencySafeBalancer : public Balancer {
 public:
  virtual void ConcurrencySafe() {}
};

// Offered by a balancer that keeps lame-duck backends apart from down ones: the channel then
// calls these in place of Down and Up when a backend enters or leaves lame duck.
class Lameducker {
 public:
  virtual ~Lameducker() = default;
  virtual void EnterLameduck(const std::string& addr) = 0;
  virtual void ExitLameduck(const std::string& addr) = 0;
};

// The whole current address set of a target, or why it could not be read.
struct AddrUpdate {
  std::vector<std::string> Addrs;
  base::Error Err;
};

// A source of address updates, read by one channel task.
class AddrWatcher {
 public:
  virtual ~AddrWatcher() = default;
  // Ends the updates: a Next waiting now or later returns none.
  virtual base::Error Close() = 0;
  // Waits for the next update; none once the watcher is closed.
  virtual std::optional<AddrUpdate> Next() = 0;
};

}  // namespace rpc
