// testpoints: the connection test point, a process-wide hook through which a test can override
// the client handshake timeout and hold a handshake at a fixed point. Nothing but tests sets it,
// so normally it has no effect. Every operation takes the point's mutex; any thread.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/signal/signal.h"

namespace rpc::observability::policy::testpoints {

class TestPoint18468511 {
 public:
  // The handshake timeout override; 0 for none.
  base::Duration Timeout() const;
  // Records the handshake timeout that the override replaced.
  void StoreTimeout(base::Duration d);
  // The signal a held handshake waits for, handed out once: later calls give none.
  std::optional<base::Signal> Chan();

  // For tests: set the override and the signal, and read what StoreTimeout recorded.
  void SetTimeoutOverride(base::Duration d);
  void SetSignal(base::Signal signal);
  std::vector<base::Duration> StoredTimeouts() const;

 private:
  mutable std::mutex mu_;
  base::Duration timeout_override_{0};          // guarded by mu_
  std::optional<base::Signal> signal_;           // guarded by mu_
  std::vector<base::Duration> stored_timeouts_;  // guarded by mu_
};

// The process-wide test point.
TestPoint18468511& Client18468511();

}  // namespace rpc::observability::policy::testpoints
