/*
 * Merges, copies, scales and prints call figures, where one object may stand for a single call or
 * for a sum with counters. Calls through the Observable interface pass the type check in AsStat,
 * then reach AddStat or CopyFromStat. Adding and scaling create absent counters from Status,
 * clearing replaces them with zeros, and copying takes over whatever the source has. Once counters
 * exist, Status no longer affects CountErrors.
 */
#include "rpc/observability/stats/rpcstats/stat.h"

#include <algorithm>
#include <typeinfo>

#include "base/demangle.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/saturate.h"

namespace rpc::observability::stats::rpcstats {
namespace {

// Sums wrap around (two's complement) rather than overflow.
std::int64_t WrappingAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::int64_t Scaled(std::int64_t v, double ratio) { return base::SaturatingInt64(static_cast<double>(v) * ratio); }

// The pointer form of dynamic_cast gives null instead of throwing, so a mismatch ends in a fatal
// log line naming the operation and the actual type.
const Stat& AsStat(const debug::timeseries::Observable& other, const char* op) {
  const auto* s = dynamic_cast<const Stat*>(&other);
  if (s == nullptr) {
    base::log::Fatalf("rpcstats: Stat %s: %s is not a Stat", op, base::Demangle(typeid(other).name()));
  }
  return *s;
}

// The counter list's class index, or -1 for a class outside 0..8.
int ClassIndex(int status) { return status >= 0 && status < kAllCalls ? status : -1; }

}  // namespace

Stat Stat::Empty() {
  Stat s;
  s.Counts.emplace();
  s.Counts->fill(0);
  return s;
}

// Does nothing when counters exist, so callers run it unconditionally. Status 6 gives [0 0 0 0 0 0
// 1 0 0 1]; Status 12 has no class slot and sets the last counter alone.
void Stat::FillCounts() {
  if (Counts) return;
  Counts.emplace();
  Counts->fill(0);
  if (int c = ClassIndex(Status); c >= 0) (*Counts)[static_cast<std::size_t>(c)] = 1;
  (*Counts)[kAllCalls] = 1;
}

void Stat::Add(const debug::timeseries::Observable& other) { AddStat(AsStat(other, "Add")); }

void Stat::AddStat(const Stat& other) {
  // Has to come before the merge: it records this Stat's own call, which the total would otherwise
  // miss, and makes the dereference of Counts below valid.
  FillCounts();
  Elapsed = WrappingAdd(Elapsed, other.Elapsed);
  ServerElapsed = WrappingAdd(ServerElapsed, other.ServerElapsed);
  RequestBytes = WrappingAdd(RequestBytes, other.RequestBytes);
  ResponseBytes = WrappingAdd(ResponseBytes, other.ResponseBytes);
  MinElapsed = std::min(MinElapsed, other.MinElapsed);
  MaxElapsed = std::max(MaxElapsed, other.MaxElapsed);
  CountList& counts = *Counts;
  if (other.Counts) {
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = WrappingAdd(counts[i], (*other.Counts)[i]);
  } else {
    // The other Stat is one call and const, so its class is counted here directly rather than
    // through FillCounts.
    if (int c = ClassIndex(other.Status); c >= 0) {
      counts[static_cast<std::size_t>(c)] = WrappingAdd(counts[static_cast<std::size_t>(c)], 1);
    }
    counts[kAllCalls] = WrappingAdd(counts[kAllCalls], 1);
  }
}

void Stat::Clear() {
  Elapsed = 0;
  MinElapsed = kNoMinElapsed;
  MaxElapsed = 0;
  ServerElapsed = 0;
  RequestBytes = 0;
  ResponseBytes = 0;
  Counts.emplace();
  Counts->fill(0);
}

void Stat::CopyFrom(const debug::timeseries::Observable& other) { CopyFromStat(AsStat(other, "CopyFrom")); }

void Stat::CopyFromStat(const Stat& other) {
  Elapsed = other.Elapsed;
  MinElapsed = other.MinElapsed;
  MaxElapsed = other.MaxElapsed;
  ServerElapsed = other.ServerElapsed;
  RequestBytes = other.RequestBytes;
  ResponseBytes = other.ResponseBytes;
  Counts = other.Counts;
  // Without counters Status is the sole record of the class and must come along; with them the old
  // Status stays.
  if (!other.Counts) Status = other.Status;
}

void Stat::Multiply(double ratio) {
  FillCounts();
  Elapsed = Scaled(Elapsed, ratio);
  MinElapsed = Scaled(MinElapsed, ratio);
  MaxElapsed = Scaled(MaxElapsed, ratio);
  ServerElapsed = Scaled(ServerElapsed, ratio);
  RequestBytes = Scaled(RequestBytes, ratio);
  ResponseBytes = Scaled(ResponseBytes, ratio);
  for (std::int64_t& c : *Counts) c = Scaled(c, ratio);
}

std::string Stat::String() const {
  std::string counts = "[";
  if (Counts) {
    for (std::size_t i = 0; i < Counts->size(); ++i) {
      if (i > 0) counts += ' ';
      counts += std::to_string((*Counts)[i]);
    }
  }
  counts += ']';
  return base::Sprintf("%d-%d-%d-%d-%d-%d-%d-%s", Status, Elapsed, MinElapsed, MaxElapsed, ServerElapsed,
                       RequestBytes, ResponseBytes, counts);
}

std::int64_t Stat::CountErrors() const {
  // Class 1 lies outside the range: such a call raises the total but is no error.
  if (!Counts) return Status >= kClassDeadlineExceeded && Status <= kClassStreamBroken ? 1 : 0;
  std::int64_t n = 0;
  for (int c = kClassDeadlineExceeded; c <= kClassStreamBroken; ++c) {
    n = WrappingAdd(n, (*Counts)[static_cast<std::size_t>(c)]);
  }
  return n;
}

}  // namespace rpc::observability::stats::rpcstats
