// The rows of the statistics tables: which keys a table shows, how a row is named, and a row's
// figures for the minute, the hour and the total, with the cell formats. Plain values.
#pragma once

#include <cstdint>
#include <string>

#include "base/clock.h"
#include "rpc/observability/stats/rpcstats/key.h"
#include "rpc/observability/stats/rpcstats/manager.h"

namespace rpc::observability::stats::rpcstats {

// One table row: a service row (Service set) or a method row (Method set).
struct statSnapshot {
  std::string Service;
  std::string Method;
  bool Received = false;
  std::int64_t CountMinute = 0, CountHour = 0, CountTotal = 0;
  base::Duration AvgLatencyMinute{}, AvgLatencyHour{}, AvgLatencyTotal{};
  base::Duration MaxLatencyMinute{}, MaxLatencyHour{}, MaxLatencyTotal{};
  double RpcRateMinute = 0, RpcRateHour = 0, RpcRateTotal = 0;
  double InputRateMinute = 0, InputRateHour = 0, InputRateTotal = 0;  // 10^6 bytes a second
  double OutputRateMinute = 0, OutputRateHour = 0, OutputRateTotal = 0;
  std::int64_t RpcErrorsMinute = 0, RpcErrorsHour = 0, RpcErrorsTotal = 0;
  std::int64_t AppErrorsMinute = 0, AppErrorsHour = 0, AppErrorsTotal = 0;

  // "/requestz?fam=Sent.<Service>&b=0" ("Recv." for received calls).
  std::string RequestzLink() const;
};

// Decides which keys a table shows and names their rows.
class aggregationHierarchy {
 public:
  virtual ~aggregationHierarchy() = default;
  virtual bool IsInterestingKey(const Key& key) const = 0;
  // Names the row: a service row when the key's Command is "*", else a method row.
  void SetKey(const Key& key, statSnapshot& row) const;
};

// Keys of one service or method over all peers and roles.
class byServiceByCommand final : public aggregationHierarchy {
 public:
  bool IsInterestingKey(const Key& key) const override;
};

// Keys of one service or method for the peer `addr`.
class byPeer final : public aggregationHierarchy {
 public:
  explicit byPeer(std::string addr) : addr_(std::move(addr)) {}
  bool IsInterestingKey(const Key& key) const override;

 private:
  std::string addr_;
};

// The row of `snap`, `uptime` after the statistics started: rates over the smaller of the
// uptime and the period (the uptime for the total; one second when not above zero), errors
// without OK, class 1 and application errors.
statSnapshot newStatSnapshot(const rpcStatsSnapshot& snap, base::Duration uptime);

// Cell texts: a count (" " for 0, then 1.500K, 2.000M, 3.000G from a thousand up), whole
// milliseconds, and a rate with three decimals.
std::string FormatCount(std::int64_t n);
std::string FormatMs(base::Duration d);
std::string FormatRate(double r);

}  // namespace rpc::observability::stats::rpcstats
