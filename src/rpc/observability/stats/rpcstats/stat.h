// The figures of finished RPCs: one call, or the sum of many, as the statistics manager keeps
// them in its totals and time-series buckets.
//
// A Stat without Counts stands for one call whose class is Status; Add and Multiply first turn
// it into counters. Sums wrap around instead of overflowing. A plain value: no lock, the owner
// serialises access.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "debug/timeseries/timeseries.h"

namespace rpc::observability::stats::rpcstats {

// Status classes (the legacy RPC status); a class is the index into Stat::Counts.
inline constexpr int kClassOK = 0;
inline constexpr int kClassDeadlineExceeded = 2;
inline constexpr int kClassClientError = 3;
inline constexpr int kClassServerError = 4;
inline constexpr int kClassUnreachable = 5;
inline constexpr int kClassAppError = 6;
inline constexpr int kClassCancelled = 7;
inline constexpr int kClassStreamBroken = 8;
// Counts[kAllCalls] is the number of all calls.
inline constexpr int kAllCalls = 9;

// MinElapsed of a Stat that holds no call (about 285 years in nanoseconds).
inline constexpr std::int64_t kNoMinElapsed = 9'000'000'000'000'000'000;

class Stat final : public debug::timeseries::Observable {
 public:
  using CountList = std::array<std::int64_t, 10>;

  // An empty Stat: ten zero counters, MinElapsed kNoMinElapsed, every other figure 0.
  static Stat Empty();

  int Status = kClassOK;  // the class of the one call while Counts is absent; 0..8
  std::int64_t Elapsed = 0;  // nanoseconds, summed
  std::int64_t MinElapsed = kNoMinElapsed;
  std::int64_t MaxElapsed = 0;
  std::int64_t ServerElapsed = 0;  // nanoseconds, summed
  std::int64_t RequestBytes = 0;
  std::int64_t ResponseBytes = 0;
  std::optional<CountList> Counts;

  // Observable; `other` must be a Stat, any other value ends the process.
  void Add(const debug::timeseries::Observable& other) override;
  void Clear() override;  // keeps Status
  void CopyFrom(const debug::timeseries::Observable& other) override;
  // Scales every figure and counter, truncating toward zero and saturating at the int64 range.
  void Multiply(double ratio) override;

  void AddStat(const Stat& other);
  void CopyFromStat(const Stat& other);
  // A copy (the counters are held by value, so every copy is deep).
  Stat DeepCopy() const { return *this; }
  // "Status-Elapsed-MinElapsed-MaxElapsed-ServerElapsed-RequestBytes-ResponseBytes-[counts]".
  std::string String() const;

  // The number of calls of classes 2 to 8.
  std::int64_t CountErrors() const;

 private:
  // Counts of the one call this Stat stands for, when absent.
  void FillCounts();
};

}  // namespace rpc::observability::stats::rpcstats
