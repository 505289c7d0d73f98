/*
 * Sums observations in rings of time buckets, one ring per resolution, and answers queries over
 * time spans. New values collect in pending_ until a value for a later bucket arrives or a query
 * is made; MergePendingUpdates then adds them to the levels and the total. Advance moves the rings
 * forward and clears the buckets it reuses. In each ring, position 0 is `oldest`, `end` closes the
 * newest bucket, and a value exactly at a bucket's end belongs to that bucket.
 */
#include "debug/timeseries/timeseries.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include "base/log/log.h"
#include "base/os/time.h"

namespace debug::timeseries {
namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;

std::int64_t UnixNanos(base::TimePoint t) { return duration_cast<nanoseconds>(t.time_since_epoch()).count(); }

// Rounds towards minus infinity, where plain division rounds towards zero: -90 by 60 gives -2, not
// -1. Times before the epoch depend on it.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// `t` in UTC as "2006-01-02 15:04:05.5 +0000 UTC", the fraction without trailing zeros.
std::string FormatTime(base::TimePoint t) {
  std::int64_t ns = UnixNanos(t);
  std::int64_t secs = FloorDiv(ns, 1'000'000'000);
  // Not negative even before the epoch, thanks to the floor: half a second before it is secs -1
  // and frac 500000000.
  std::int64_t frac = ns - secs * 1'000'000'000;
  const std::tm tm = base::os::UtcTime(secs).value_or(std::tm{});
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out = buf;
  if (frac != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(frac));
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + " +0000 UTC";
}

}  // namespace

TimeSeries::TimeSeries(const std::vector<base::Duration>& resolutions, ObservableFactory provider, int num_buckets,
                       std::shared_ptr<const base::Clock> clock)
    : provider_(std::move(provider)), num_buckets_(num_buckets), clock_(std::move(clock)) {
  for (std::size_t i = 0; i < resolutions.size(); ++i) {
    // A size not larger than the one before ends the list, and the levels already built stay in
    // use. At least one level is needed, as levels_[0] is read without a check.
    if (i > 0 && resolutions[i - 1] >= resolutions[i]) {
      base::log::Error("resolutions must be monotonically increasing");
      break;
    }
    Level level;
    level.size = resolutions[i];
    level.buckets.resize(static_cast<std::size_t>(num_buckets_));
    levels_.push_back(std::move(level));
  }
  Clear();
}

void TimeSeries::ResetObservation(std::unique_ptr<Observable>& value) const {
  if (value) {
    value->Clear();
  } else {
    value = provider_();
  }
}

void TimeSeries::Clear() {
  last_add_.reset();
  pending_time_.reset();
  dirty_ = false;
  ResetObservation(total_);
  ResetObservation(pending_);
  for (Level& level : levels_) {
    level.oldest = 0;
    level.newest = num_buckets_ - 1;
    level.end.reset();
    for (std::unique_ptr<Observable>& bucket : level.buckets) {
      if (bucket) bucket->Clear();
      bucket.reset();
    }
  }
}

void TimeSeries::Add(const Observable& value) { AddWithTime(value, clock_->Now()); }

void TimeSeries::AddWithTime(const Observable& value, base::TimePoint t) {
  // An unset optional compares less than a set one, so the first value takes the advancing path
  // below.
  if (t > last_add_) last_add_ = t;
  if (!(t > pending_time_)) {
    // Only reached once pending_time_ is set: an unset one is before every t.
    if (t > *pending_time_ - levels_[0].size) {
      pending_->Add(value);
      dirty_ = true;
    } else {
      // With pending_time_ at 10 s and one-second buckets, 9.4 s joins the pending value, while 9
      // s belongs to an earlier bucket and goes straight into the rings.
      MergeValue(value, t);
    }
    return;
  }
  Advance(t);
  // Must run before the next two lines: the old pending value is merged at its own time, which
  // pending_time_ still holds, and CopyFrom then overwrites it.
  MergePendingUpdates();
  pending_time_ = levels_[0].end;
  pending_->CopyFrom(value);
  dirty_ = true;
}

void TimeSeries::MergeValue(const Observable& value, base::TimePoint t) {
  for (Level& level : levels_) {
    if (!level.end) continue;  // a level that never advanced covers nothing
    // With 60 one-second buckets ending at 100 s, 97.5 s gives offset 2 and position 57, the
    // bucket ending at 98 s. A time older than the ring gives a negative position; this level
    // skips it, but the total still counts it.
    std::int64_t offset = (*level.end - t).count() / level.size.count();
    std::int64_t position = num_buckets_ - offset - 1;
    if (position < 0 || position >= num_buckets_) continue;
    std::unique_ptr<Observable>& bucket = level.buckets[static_cast<std::size_t>((position + level.oldest) % num_buckets_)];
    if (!bucket) bucket = provider_();
    bucket->Add(value);
  }
  total_->Add(value);
}

void TimeSeries::MergePendingUpdates() {
  if (!dirty_) return;
  MergeValue(*pending_, *pending_time_);
  ResetObservation(pending_);
  dirty_ = false;
}

void TimeSeries::Advance(base::TimePoint t) {
  if (!(t > levels_[0].end)) return;
  base::TimePoint target = t;
  for (Level& level : levels_) {
    // A coarser level ends no earlier than a finer one, so once one level is up to date the rest
    // are too.
    if (!(level.end < target)) break;
    // The whole ring is stale (always so before the first advance): clear it in one pass and
    // jump to the last bucket boundary at or before the target.
    if (!level.end || target >= *level.end + level.size * num_buckets_) {
      for (std::unique_ptr<Observable>& bucket : level.buckets) {
        if (bucket) bucket->Clear();
      }
      std::int64_t size = level.size.count();
      // For a target of 125 s and 60-second buckets this sets 120 s, and the loop below takes one
      // step to 180 s.
      level.end = base::TimePoint(nanoseconds(FloorDiv(UnixNanos(target), size) * size));
    }
    while (target > *level.end) {
      *level.end += level.size;
      // The oldest bucket's slot becomes the newest, so its old content has to be cleared.
      level.newest = level.oldest;
      level.oldest = (level.oldest + 1) % num_buckets_;
      if (std::unique_ptr<Observable>& bucket = level.buckets[static_cast<std::size_t>(level.newest)]) bucket->Clear();
    }
    // The next level must cover the end of this one, not merely `t`, because pending values are
    // merged at that end time.
    target = *level.end;
  }
}

std::unique_ptr<Observable> TimeSeries::Latest(int level, int num) {
  base::TimePoint now = clock_->Now();
  // Moving up to now first lets buckets that have aged out drop from the result.
  if (levels_[0].end < now) Advance(now);
  MergePendingUpdates();
  std::unique_ptr<Observable> result = provider_();
  const Level& l = levels_[static_cast<std::size_t>(level)];
  int index = l.newest;
  // Starts with the newest bucket and goes back, wrapping at index 0. `num` must not exceed
  // num_buckets_, or buckets are added twice.
  for (int i = 0; i < num; ++i) {
    if (const std::unique_ptr<Observable>& bucket = l.buckets[static_cast<std::size_t>(index)]) result->Add(*bucket);
    index = index == 0 ? num_buckets_ - 1 : index - 1;
  }
  return result;
}

std::vector<std::unique_ptr<Observable>> TimeSeries::ComputeRange(base::TimePoint start, base::TimePoint finish,
                                                                  int num) {
  if (start > finish) {
    base::log::Errorf("start > finish, %v>%v", FormatTime(start), FormatTime(finish));
    return {};
  }
  if (num < 0) {
    base::log::Errorf("num < 0, %v", num);
    return {};
  }
  // Takes the finest level whose ring reaches back to `start`, or the coarsest when none does. If
  // one ring spans a minute and the next an hour, a ten-minute range uses the second.
  for (Level& level : levels_) {
    if (level.end && !(start < *level.end - level.size * num_buckets_)) return Extract(level, start, finish, num);
  }
  return Extract(levels_.back(), start, finish, num);
}

std::vector<std::unique_ptr<Observable>> TimeSeries::Extract(Level& level, base::TimePoint start,
                                                             base::TimePoint finish, int num) {
  MergePendingUpdates();
  std::vector<std::unique_ptr<Observable>> slots(static_cast<std::size_t>(num));
  for (std::unique_ptr<Observable>& slot : slots) slot = provider_();
  // A level that never advanced, or a series that never saw a value, holds nothing.
  if (!level.end || !last_add_ || num == 0) return slots;

  base::Duration dst_length = (finish - start) / num;
  base::TimePoint dst_start = start;
  base::TimePoint src_start = *level.end - level.size * num_buckets_;
  std::int64_t src_pos = 0;
  if (start > src_start) {
    // Skips whole buckets before `start`: 10.5 s in a ring of one-second buckets starting at 0
    // gives position 10.
    src_pos = (start - src_start) / level.size;
    src_start += level.size * src_pos;
  }
  for (std::unique_ptr<Observable>& slot : slots) {
    base::TimePoint dst_end = dst_start + dst_length;
    while (src_pos < num_buckets_ && src_start < dst_end) {
      // A bucket still filling counts only up to the latest value.
      base::TimePoint src_end = std::min(src_start + level.size, *last_add_);
      if (src_end >= dst_start) {
        const std::unique_ptr<Observable>& bucket =
            level.buckets[static_cast<std::size_t>((src_pos + level.oldest) % num_buckets_)];
        if (src_start >= dst_start && src_end <= dst_end) {
          if (bucket) slot->Add(*bucket);
        } else {
          base::TimePoint overlap_start = std::max(src_start, dst_start);
          base::TimePoint overlap_end = std::min(src_end, dst_end);
          // Treats values as spread evenly over the bucket: for one from 10 s to 11 s, a slot
          // starting at 10.25 s gets 0.75. The divisor is positive, since a bucket whose src_end
          // is not after src_start takes the branch above.
          double fraction = std::chrono::duration<double>(overlap_end - overlap_start).count() /
                            std::chrono::duration<double>(src_end - src_start).count();
          std::unique_ptr<Observable> part = provider_();
          if (bucket) part->CopyFrom(*bucket);
          part->Multiply(fraction);
          slot->Add(*part);
        }
        if (src_end > dst_end) break;  // the same bucket feeds the next slot too
      }
      ++src_pos;
      src_start += level.size;
    }
    dst_start += dst_length;
  }
  return slots;
}

std::unique_ptr<Observable> TimeSeries::Range(base::TimePoint start, base::TimePoint finish) {
  std::vector<std::unique_ptr<Observable>> slots = ComputeRange(start, finish, 1);
  // Happens when start is after finish, which a negative delta in Recent also causes; the caller
  // still gets a fresh observable, not null.
  if (slots.empty()) return provider_();
  return std::move(slots[0]);
}

std::unique_ptr<Observable> TimeSeries::Recent(base::Duration delta) {
  base::TimePoint now = clock_->Now();
  return Range(now - delta, now);
}

// Covers one minute in steps of a second and one hour in steps of a minute.
MinuteHourSeries::MinuteHourSeries(ObservableFactory provider, std::shared_ptr<const base::Clock> clock)
    : TimeSeries({std::chrono::seconds(1), std::chrono::seconds(60)}, std::move(provider), 60, std::move(clock)) {}

}  // namespace debug::timeseries
