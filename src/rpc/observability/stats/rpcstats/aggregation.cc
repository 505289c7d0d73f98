/*
 * Turns raw call counters into the rows and texts of a statistics table. newStatSnapshot runs the
 * same calculation over the minute, the hour and the whole uptime, and leaves the row's labels
 * unset. The hierarchy classes choose which keys are of interest and fill in a label through
 * SetKey, and the Format functions turn the figures into text.
 */
#include "rpc/observability/stats/rpcstats/aggregation.h"

#include <algorithm>
#include <chrono>

#include "base/format.h"

namespace rpc::observability::stats::rpcstats {
namespace {

struct periodFigures {
  std::int64_t count;
  base::Duration avg, max;
  double rpcRate, inputRate, outputRate;
  std::int64_t rpcErrors, appErrors;
};

// The window is in seconds and must be above zero, which newStatSnapshot sees to. Missing counts
// are read as zeros, and a period without calls gets an average of 0 instead of a division by
// zero.
periodFigures FiguresOf(const Stat& s, double window) {
  const Stat::CountList counts = s.Counts.value_or(Stat::CountList{});
  periodFigures f{};
  f.count = counts[kAllCalls];
  f.avg = base::Duration(f.count == 0 ? 0 : s.Elapsed / f.count);
  f.max = base::Duration(s.MaxElapsed);
  f.rpcRate = static_cast<double>(f.count) / window;
  // Dividing by 1e6 as well gives millions of bytes per second.
  f.inputRate = static_cast<double>(s.RequestBytes) / (1e6 * window);
  f.outputRate = static_cast<double>(s.ResponseBytes) / (1e6 * window);
  // RPC errors are what remains of all calls: with 10 calls, 7 OK, 1 in slot 1 and 1 application
  // error, 1 is left.
  f.rpcErrors = counts[kAllCalls] - counts[kClassOK] - counts[1] - counts[kClassAppError];
  f.appErrors = counts[kClassAppError];
  return f;
}

}  // namespace

std::string statSnapshot::RequestzLink() const {
  return base::Sprintf("/requestz?fam=%s.%s&b=0", Received ? "Recv" : "Sent", Service);
}

void aggregationHierarchy::SetKey(const Key& key, statSnapshot& row) const {
  // A wildcard command stands for the whole service, so that row is labelled with the service and
  // the others with their method.
  if (key.Command == kWildcard) {
    row.Service = key.ServiceName;
  } else {
    row.Method = key.Command;
  }
}

bool byServiceByCommand::IsInterestingKey(const Key& key) const {
  // The command is not tested, so a service's total and its single methods all pass.
  return key.ServiceName != kWildcard && key.PeerAddress == kWildcard && key.Role == kWildcard;
}

bool byPeer::IsInterestingKey(const Key& key) const {
  return key.PeerAddress == addr_ && key.ServiceName != kWildcard;
}

statSnapshot newStatSnapshot(const rpcStatsSnapshot& snap, base::Duration uptime) {
  double up = std::chrono::duration<double>(uptime).count();
  if (!(up > 0)) up = 1;
  // A process younger than the period is measured over its real uptime: 40 calls in the first 20
  // seconds give 2 per second, not 40 / 60.
  const periodFigures m = FiguresOf(snap.minute, std::min(up, 60.0));
  const periodFigures h = FiguresOf(snap.hour, std::min(up, 3600.0));
  const periodFigures t = FiguresOf(snap.total, up);
  statSnapshot row;
  row.CountMinute = m.count, row.CountHour = h.count, row.CountTotal = t.count;
  row.AvgLatencyMinute = m.avg, row.AvgLatencyHour = h.avg, row.AvgLatencyTotal = t.avg;
  row.MaxLatencyMinute = m.max, row.MaxLatencyHour = h.max, row.MaxLatencyTotal = t.max;
  row.RpcRateMinute = m.rpcRate, row.RpcRateHour = h.rpcRate, row.RpcRateTotal = t.rpcRate;
  row.InputRateMinute = m.inputRate, row.InputRateHour = h.inputRate, row.InputRateTotal = t.inputRate;
  row.OutputRateMinute = m.outputRate, row.OutputRateHour = h.outputRate, row.OutputRateTotal = t.outputRate;
  row.RpcErrorsMinute = m.rpcErrors, row.RpcErrorsHour = h.rpcErrors, row.RpcErrorsTotal = t.rpcErrors;
  row.AppErrorsMinute = m.appErrors, row.AppErrorsHour = h.appErrors, row.AppErrorsTotal = t.appErrors;
  return row;
}

std::string FormatCount(std::int64_t n) {
  // Zero prints as a blank cell; 999 stays as it is, and 1234 becomes 1.234K.
  if (n == 0) return " ";
  if (n >= 1'000'000'000) return base::Sprintf("%1.3f%s", static_cast<double>(n) / 1e9, "G");
  if (n >= 1'000'000) return base::Sprintf("%1.3f%s", static_cast<double>(n) / 1e6, "M");
  if (n >= 1'000) return base::Sprintf("%1.3f%s", static_cast<double>(n) / 1e3, "K");
  return std::to_string(n);
}

std::string FormatMs(base::Duration d) {
  // The cast cuts off fractions, so 1.9 ms prints as 1.
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string FormatRate(double r) { return base::Sprintf("%1.3f", r); }

}  // namespace rpc::observability::stats::rpcstats
