// The host congestion monitor behind rpc::HostCongestionState: the reading of the kernel's
// cumulative TCP counters and the smoothed loss rate that decides the state.
//
// ReadCounters is a parser of outside files and may be called from any thread. A monitor's
// checks run on its construction's thread once, then only on its own thread; State and rate may
// be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "base/timer/periodic_thread.h"
#include "rpc/core/congestion.h"

namespace rpc::internal {

// One reading of the counters, cumulative since boot.
struct TransmitCounters {
  std::int64_t sent = 0;      // data segments sent for the first time (TCPOrigDataSent)
  std::int64_t retx = 0;      // retransmitted segments (RetransSegs)
  std::int64_t syn_retx = 0;  // retransmitted connection-opening segments (TCPSynRetrans)
  std::int64_t dsacks = 0;    // duplicate-acknowledgement reports, in and out of order

  friend bool operator==(const TransmitCounters&, const TransmitCounters&) = default;
};

// Reads the two counter files: each holds pairs of lines, a line of names and a line of their
// values, fields parted by white space. All five counters must be found, none negative. An empty
// path names no file: an error, with nothing opened.
base::Result<TransmitCounters> ReadCounters(const std::string& snmp_path, const std::string& netstat_path);

// The kernel's counter files of the platform: Linux's /proc/net/snmp and /proc/net/netstat.
// Windows has none, so both names are empty there: a path such as "/proc/net/snmp" would name a
// file of the current drive's root, which any user may create (and under wine, Linux's own).
struct CounterFilePaths {
  std::string snmp_path;
  std::string netstat_path;
};
const CounterFilePaths& KernelCounterFiles();

class HostCongestionMonitor {
 public:
  struct Settings {
    std::uint64_t window_length = 10;  // cut to its low 8 bits; 0 counts as 1
    // The kernel's files. Without them (Windows) every check fails, and the state stays unknown.
    std::string snmp_path = KernelCounterFiles().snmp_path;
    std::string netstat_path = KernelCounterFiles().netstat_path;
    std::function<double()> threshold;  // asked at every check
    std::shared_ptr<const base::Clock> clock = base::RealClock();
    base::Duration interval = std::chrono::seconds(60);  // 0 or less: no periodic checks
  };

  // Starts unknown, checks once, then starts the thread that checks every interval.
  explicit HostCongestionMonitor(Settings settings);

  CongestionState State() const { return state_.load(std::memory_order_relaxed); }
  // The smoothed loss rate.
  double rate() const { return rate_.load(std::memory_order_relaxed); }
  // For tests: blocks until the thread has finished `n` checks (the construction's not counted).
  void AwaitChecks(std::uint64_t n) const { task_->AwaitRuns(n); }

 private:
  void CheckCongestion();

  const std::uint8_t window_length_;
  const std::string snmp_path_;
  const std::string netstat_path_;
  const std::function<double()> threshold_;
  std::optional<TransmitCounters> last_counters_;  // touched by checks only
  std::atomic<CongestionState> state_ = CongestionState::kUnknown;
  std::atomic<double> rate_ = 0;
  std::unique_ptr<base::PeriodicThread> task_;  // made after the first check
};

// Makes the process-wide monitor, the one HostCongestionState reads, over the kernel's counter
// files: one check at once, then one every `interval` (none when it is 0 or less), with the
// threshold option rpc_compress_congestion_threshold read at every check. Start-up thread;
// later calls do nothing.
void MakeProcessCongestionMonitor(base::Duration interval, std::uint64_t window_length);

}  // namespace rpc::internal
