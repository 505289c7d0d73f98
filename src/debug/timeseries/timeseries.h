// Values kept over time at several resolutions at once: a series of levels, each a ring of
// buckets of one fixed duration (finest first), plus a running total of everything ever added.
//
//   MinuteHourSeries latency([] { return std::make_unique<Counter>(); });
//   latency.Add(one_call);                 // stamped with the clock's time
//   std::unique_ptr<Observable> last_minute = latency.Minute();
//
// Values arriving within the current finest bucket are summed into a pending value and reach
// the levels once, when time moves on, so a burst costs one Add each. Buckets are made on
// first write and cleared in place afterwards. A series has no lock: every call, reads
// included (reads advance the rings), must be serialised by its owner.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"

namespace debug::timeseries {

// A value that a series can keep: a counter, a sum, a histogram. An implementation accepts only
// values of its own kind.
class Observable {
 public:
  virtual ~Observable() = default;
  // Folds `other` into this value.
  virtual void Add(const Observable& other) = 0;
  // Makes this value empty again.
  virtual void Clear() = 0;
  // Makes this value equal to `other`.
  virtual void CopyFrom(const Observable& other) = 0;
  // Scales this value (a fraction of a bucket).
  virtual void Multiply(double ratio) = 0;
};

// Makes a new, empty value; every bucket, total and result of a series comes from it.
using ObservableFactory = std::function<std::unique_ptr<Observable>()>;

// A point of a series' time line; unset (std::nullopt) before anything happened, which sorts
// before every time and is never used in arithmetic.
using SeriesTime = std::optional<base::TimePoint>;

class TimeSeries {
 public:
  // REQUIRES: at least one resolution, num_buckets >= 1. Resolutions that are not strictly
  // increasing log an error; the levels before the offending one are kept.
  TimeSeries(const std::vector<base::Duration>& resolutions, ObservableFactory provider, int num_buckets,
             std::shared_ptr<const base::Clock> clock);

  // Records `value` (which the caller keeps) at the clock's time, or at `t`.
  void Add(const Observable& value);
  void AddWithTime(const Observable& value, base::TimePoint t);
  // Forgets everything.
  void Clear();

  // The sum of the newest `num` buckets of level `level`, as seen now.
  // REQUIRES: level names a level; 0 <= num <= buckets per level.
  std::unique_ptr<Observable> Latest(int level, int num);
  // The series' own running total of everything ever added.
  Observable& Total() { return *total_; }

  // [start, finish] cut into `num` equal parts, one new value each, taken from the finest level
  // that reaches back to `start` (else the coarsest). Start after finish or a negative `num`
  // logs an error and gives an empty list.
  std::vector<std::unique_ptr<Observable>> ComputeRange(base::TimePoint start, base::TimePoint finish, int num);
  // The whole of [start, finish] as one value; an empty value when ComputeRange gives nothing.
  std::unique_ptr<Observable> Range(base::TimePoint start, base::TimePoint finish);
  // Range(now - delta, now).
  std::unique_ptr<Observable> Recent(base::Duration delta);

  // The end of level `level`'s newest bucket, unset until the first value or read; pages
  // use it to show what a level covers. REQUIRES: level names a level.
  SeriesTime LevelEnd(int level) const { return levels_[static_cast<std::size_t>(level)].end; }
  int NumLevels() const { return static_cast<int>(levels_.size()); }

 private:
  struct Level {
    int oldest = 0;
    int newest = 0;  // the bucket that ends at `end`
    SeriesTime end;
    base::Duration size{};
    std::vector<std::unique_ptr<Observable>> buckets;  // null entries count as empty
  };

  void Advance(base::TimePoint t);
  void MergeValue(const Observable& value, base::TimePoint t);
  void MergePendingUpdates();
  std::vector<std::unique_ptr<Observable>> Extract(Level& level, base::TimePoint start, base::TimePoint finish,
                                                   int num);
  void ResetObservation(std::unique_ptr<Observable>& value) const;

  ObservableFactory provider_;
  int num_buckets_;
  std::vector<Level> levels_;
  SeriesTime last_add_;
  std::unique_ptr<Observable> total_;
  std::shared_ptr<const base::Clock> clock_;
  std::unique_ptr<Observable> pending_;
  SeriesTime pending_time_;  // end of the finest bucket that `pending_` belongs to
  bool dirty_ = false;       // `pending_` holds something
};

// A series of 60 one-second buckets (the last minute) and 60 one-minute buckets (the last hour).
class MinuteHourSeries : public TimeSeries {
 public:
  explicit MinuteHourSeries(ObservableFactory provider,
                            std::shared_ptr<const base::Clock> clock = base::RealClock());

  // The last minute and the last hour.
  std::unique_ptr<Observable> Minute() { return Latest(0, 60); }
  std::unique_ptr<Observable> Hour() { return Latest(1, 60); }
};

}  // namespace debug::timeseries
