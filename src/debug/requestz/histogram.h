// The latency distribution of a request family: non-negative integers (microseconds) in 38
// power-of-two buckets, with sum, sum of squares, minimum and maximum. While every measurement
// falls into one bucket it keeps only that bucket's index and count (the compact form); the 38
// counts are made when a second bucket is needed. A Histogram is a time-series value, so a
// family keeps its latencies per second and per minute; it also renders itself as an HTML
// table with bars and converts itself to the legacy histogram message.
//
// No lock: the owner serialises access.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "debug/stats/legacy_histogram_state.pb.h"
#include "debug/timeseries/timeseries.h"
#include "debug/web/html.h"

namespace debug::requestz {

inline constexpr int kHistogramBuckets = 38;

// One non-empty bucket as the page shows it.
struct BucketData {
  std::int64_t Lower = 0;  // inclusive
  std::int64_t Upper = 0;  // exclusive; the largest int64 for the last bucket
  std::int64_t N = 0;
  double Pct = 0;            // percent of all measurements
  double CumulativePct = 0;  // percent of all measurements up to this bucket
  std::string GraphStyle;    // CSS of the bar, made from constants and the bar's width only
};

// The page's view of a histogram.
struct HistogramData {
  std::vector<std::optional<BucketData>> Buckets;  // kHistogramBuckets entries, empty ones absent
  std::int64_t Count = 0;
  std::int64_t Median = 0;
  std::int64_t Min = 0;
  std::int64_t Max = 0;
  double Mean = 0;
  double StandardDeviation = 0;
};

class Histogram final : public timeseries::Observable {
 public:
  // A new empty histogram, as a series' value factory gives it.
  static std::unique_ptr<timeseries::Observable> New();

  // Records one measurement.
  void AddMeasurement(std::int64_t v);

  // Observable. Add and CopyFrom accept only histograms; any other value ends the process.
  void Add(const timeseries::Observable& other) override;
  void Clear() override;
  void CopyFrom(const timeseries::Observable& other) override;
  // Scales counts and sums (truncating); min and max stay.
  void Multiply(double ratio) override;

  // "sum, sumOfSquares, value, valueCount, [bucket counts]", for debugging.
  std::string String() const;
  // The estimated p-quantile, 0 <= p <= 1: interpolated inside a bucket, the middle of the
  // empty gap when it falls on a bucket's upper edge.
  std::int64_t PercentileBoundary(double p) const;
  // The page data; switches to the bucket form.
  HistogramData NewData();
  // The distribution as an HTML fragment (a summary row, then one row with a bar per bucket).
  web::SafeHtml Html();

  // The bucket that `v` falls into: floor(log2 v), 0 for v <= 1, at most 37.
  static int BucketIndex(std::int64_t v);
  // Number of measurements.
  std::int64_t Total() const;
  // Count of bucket k in either form.
  std::int64_t BucketCount(int k) const;
  bool HasBuckets() const { return buckets_ != nullptr; }
  std::int64_t sum() const { return sum_; }
  double sum_of_squares() const { return sum_of_squares_; }
  std::int64_t min() const { return min_; }
  std::int64_t max() const { return max_; }
  int value() const { return value_; }
  std::int64_t value_count() const { return value_count_; }

  Histogram() = default;
  Histogram(const Histogram& other) { CopyFromHistogram(other); }
  Histogram& operator=(const Histogram& other) {
    if (this != &other) CopyFromHistogram(other);
    return *this;
  }

 private:
  using Counts = std::array<std::int64_t, kHistogramBuckets>;
  void AllocateBuckets();
  void CopyFromHistogram(const Histogram& other);

  std::int64_t sum_ = 0;
  double sum_of_squares_ = 0;
  std::int64_t min_ = 0;
  std::int64_t max_ = 0;
  std::unique_ptr<Counts> buckets_;  // absent in the empty and compact forms
  int value_ = 0;                    // compact form: the one bucket of every measurement
  std::int64_t value_count_ = 0;     // compact form: how many; -1 in the bucket form
};

// The legacy message of `h`: lower bounds 0, 2, 4, ... 2^37, the 38 counts and the sums; an
// empty message when `h` is null.
stats::LegacyHistogramState LegacyHistogramStateOf(const Histogram* h);

}  // namespace debug::requestz
