// The latency buckets of a request family: each admits finished traces that match its
// condition, at most one per 50 to 150 ms, and keeps the last 10 it admitted in a ring, holding
// a reference to each. Internal to requestz.
//
// The ring is written under the bucket's write lock and copied under its read lock; the
// admission time is changed only by compare-and-swap. Any thread may call any operation.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/clock.h"

namespace debug::requestz {

class TraceImpl;

inline constexpr int kNumBuckets = 9;
inline constexpr int kBucketCapacity = 10;

// A bucket's condition: a least latency, or the failure mark.
class Cond {
 public:
  static Cond MinLatency(base::Duration threshold);
  static Cond Errors();
  // The condition of bucket `index` (0 to kNumBuckets - 1): at least 0, 50 ms, 100 ms, 200 ms,
  // 500 ms, 1 s, 10 s, 100 s, then failed requests.
  static Cond ForBucket(int index);

  // "≥<seconds>s" ("≥0.05s"), or "errors".
  std::string String() const;
  bool Match(base::Duration elapsed, bool is_error) const;

 private:
  bool errors_ = false;
  base::Duration threshold_{};
};

class TraceBucket {
 public:
  TraceBucket() = default;
  TraceBucket(const TraceBucket&) = delete;
  TraceBucket& operator=(const TraceBucket&) = delete;

  // REQUIRES: called before the bucket is shared.
  void SetCond(Cond cond) { cond_ = cond; }
  const Cond& cond() const { return cond_; }

  // Offers the finished trace `t`, which ended at `end`: admitted when no trace was admitted
  // within the last 50 to 150 ms and `t` is still alive; a full ring lets go of its oldest.
  void Add(TraceImpl* t, base::TimePoint end);
  bool Empty() const;
  // The traces of the ring, oldest first, each with a reference that the caller drops.
  std::vector<TraceImpl*> Referenced() const;

 private:
  Cond cond_;
  mutable std::shared_mutex mu_;  // guards the ring
  std::array<TraceImpl*, kBucketCapacity> buf_{};
  int start_ = 0;   // index of the oldest
  int length_ = 0;  // 0 to kBucketCapacity
  std::atomic<std::int64_t> next_sample_{0};  // earliest end (ns since 1970) that may enter next
};

}  // namespace debug::requestz
