// The health checker of a framed connection: it watches when the connection last read and wrote,
// sends small health-check frames when the link has been quiet, and declares the connection
// unreachable when nothing has been read for the failure-detection delay (FDD), which the server
// may announce in its channel options.
//
// Protocol version 4 (the default): a HEALTH_CHECK whenever nothing was written for half the FDD;
// unreachable once nothing was read for one FDD. Version 5: after one FDD without a read, one
// HEALTH_CHECK_REQUEST; a read within 10 s clears it, otherwise the connection is unreachable.
//
// Runs on a one-shot timer of its clock, re-armed after every check with a delay of at least 1 s
// plus a jitter below 100 ms, ending on a 10 ms boundary of the wall clock, so that many
// connections do not wake together. Thread-safe: one mutex guards the checker; the connection's
// operations are called under it, the unreachable callback outside it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/status/status.h"

namespace rpc {

class RPC_FailureDetectionDelayOption;

// When a connection last read and last wrote (whole seconds, as its read/write watcher keeps them).
struct healthState {
  base::TimePoint LastRead;
  base::TimePoint LastWrite;
};

// What a connection offers its checker.
class healthCheckable {
 public:
  virtual ~healthCheckable() = default;
  virtual healthState healthCheckState() = 0;
  // Sends the pre-built control header of `requestType` as a frame without payload. Must not
  // wait for the socket: the checker calls it under its lock, and a peer that stops reading
  // would otherwise stop the checks that find it dead.
  virtual void sendHealthCheck(std::int32_t requestType) = 0;
};

class healthChecker {
 public:
  explicit healthChecker(std::shared_ptr<const base::Clock> clock = base::RealClock());
  // Closes the checker.
  ~healthChecker();
  healthChecker(const healthChecker&) = delete;
  healthChecker& operator=(const healthChecker&) = delete;

  // Starts watching `conn` (nothing once closed): checks once now and arms the timer.
  // `onUnreachable` runs once, on the timer's thread and outside the checker's lock, when the
  // connection is declared unreachable; it may run while Close is called, so it keeps alive what
  // it touches. REQUIRES: called once; `conn` stays valid until Close returns.
  void Start(healthCheckable* conn, std::function<void()> onUnreachable);
  // Stops checking for good. After it returns, no operation of the connection is called again.
  void Close();
  // Takes the server's failure-detection delay (nothing for null or once closed): `fdd` > 0
  // becomes the FDD in whole seconds, at least 2 s; `health_check_version` 5 selects version 5,
  // any other value version 4. A pending check is rescheduled at once.
  void SetFailureDelay(const RPC_FailureDetectionDelayOption* option);
  // The FDD in seconds and the version in force (20 s and 4 until changed).
  RPC_FailureDetectionDelayOption FailureDelay();
  // Why the connection was declared unreachable; null until then.
  base::status::Status Status();

  // One check at `now`, as each tick runs it: sends a health check when one is due and returns
  // the delay to the next check, or a zero delay and the status that declares the connection
  // unreachable. Before Start and once closed: a zero delay and no status.
  std::pair<base::Duration, base::status::Status> run(base::TimePoint now);

  std::string String() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace rpc
