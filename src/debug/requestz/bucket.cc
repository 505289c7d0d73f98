/*
 * Decides which finished traces a latency bucket keeps. Cond tests latency or failure, Add limits
 * the admission rate and stores the trace in a ring, and Referenced hands the ring's traces out
 * with references of their own. Add does not consult the condition, so its caller must call Match
 * first.
 */
#include "debug/requestz/bucket.h"

#include <chrono>
#include <mutex>

#include "base/format.h"
#include "base/rand/rand.h"
#include "debug/requestz/trace_impl.h"

namespace debug::requestz {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::int64_t kMinSampleInterval = std::chrono::nanoseconds(milliseconds(50)).count();
// Added to the minimum as a random 0 to just under 100 ms, giving gaps of 50 to 150 ms.
constexpr std::uint64_t kSampleJitter = std::chrono::nanoseconds(milliseconds(100)).count();

}  // namespace

Cond Cond::MinLatency(base::Duration threshold) {
  Cond c;
  c.threshold_ = threshold;
  return c;
}

Cond Cond::Errors() {
  Cond c;
  c.errors_ = true;
  return c;
}

// The index is not range-checked.
Cond Cond::ForBucket(int index) {
  static constexpr base::Duration kThresholds[kNumBuckets - 1] = {
      base::Duration(0),  milliseconds(50), milliseconds(100), milliseconds(200),
      milliseconds(500),  seconds(1),       seconds(10),       seconds(100),
  };
  if (index == kNumBuckets - 1) return Errors();
  return MinLatency(kThresholds[index]);
}

std::string Cond::String() const {
  if (errors_) return "errors";
  return base::Sprintf("≥%gs", std::chrono::duration<double>(threshold_).count());
}

// Latency conditions overlap and ignore failure: a failed 250 ms trace matches the 0, 50, 100 and
// 200 ms conditions and the error one.
bool Cond::Match(base::Duration elapsed, bool is_error) const { return errors_ ? is_error : elapsed >= threshold_; }

void TraceBucket::Add(TraceImpl* t, base::TimePoint end) {
  const std::int64_t e = std::chrono::nanoseconds(end.time_since_epoch()).count();
  std::int64_t next = next_sample_.load(std::memory_order_acquire);
  if (e < next) return;
  const auto jitter = static_cast<std::int64_t>((base::rand::Uint64() / 2) % kSampleJitter);
  // Of several threads that read the same admission time, one wins the swap; the others drop their
  // trace.
  if (!next_sample_.compare_exchange_strong(next, e + kMinSampleInterval + jitter, std::memory_order_acq_rel)) return;
  // The ring must own a reference before it stores the pointer. A trace that can no longer be
  // referenced is dropped, though the admission time has already moved on.
  if (!t->refs().Ref()) return;
  TraceImpl* out = nullptr;
  {
    std::unique_lock lock(mu_);
    int slot = start_ + length_;
    if (slot >= kBucketCapacity) slot -= kBucketCapacity;
    // In a full ring the computed slot is the oldest entry: start 3 plus length 10 is 13, less 10
    // is 3. It is overwritten and start_ moves on.
    if (length_ == kBucketCapacity) {
      out = buf_[static_cast<std::size_t>(slot)];
      start_ = start_ + 1 == kBucketCapacity ? 0 : start_ + 1;
    } else {
      ++length_;
    }
    buf_[static_cast<std::size_t>(slot)] = t;
  }
  // Released after the lock, so that nothing the release sets off runs while mu_ is held.
  if (out != nullptr) out->Unref();
}

bool TraceBucket::Empty() const {
  std::shared_lock lock(mu_);
  return length_ == 0;
}

std::vector<TraceImpl*> TraceBucket::Referenced() const {
  std::vector<TraceImpl*> traces;
  std::shared_lock lock(mu_);
  traces.reserve(static_cast<std::size_t>(length_));
  for (int i = 0; i < length_; ++i) {
    TraceImpl* t = buf_[static_cast<std::size_t>((start_ + i) % kBucketCapacity)];
    // The read lock keeps Add from evicting the trace, so the ring's own reference keeps the
    // pointer valid here.
    if (t->refs().Ref()) traces.push_back(t);
  }
  return traces;
}

}  // namespace debug::requestz
