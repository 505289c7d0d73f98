/*
 * Checks the arithmetic of Stat through its printed form, and the way buckets keep a shared count
 * of live ones. The Stat tests build single calls with StatOfOneCall and compare whole strings, so
 * a change in any figure or counter shows. The bucket test follows one atomic counter through
 * adding, copying, taking and destruction. The death tests feed both types a foreign Observable.
 */
#include "rpc/observability/stats/rpcstats/stat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>

#include "base/log/init.h"
#include "rpc/observability/stats/rpcstats/bucket.h"

namespace rpc::observability::stats::rpcstats {
namespace {

// One call of class `cls` that took `ns` nanoseconds.
Stat StatOfOneCall(int cls, std::int64_t ns, std::int64_t req = 0, std::int64_t resp = 0) {
  Stat s;
  s.Status = cls;
  s.Elapsed = s.MinElapsed = s.MaxElapsed = s.ServerElapsed = ns;
  s.RequestBytes = req;
  s.ResponseBytes = resp;
  return s;
}

// Implements the interface with empty bodies, so the type is the one thing an operation can
// reject.
class NotAStat final : public debug::timeseries::Observable {
 public:
  void Add(const Observable&) override {}
  void Clear() override {}
  void CopyFrom(const Observable&) override {}
  void Multiply(double) override {}
};

TEST(RpcStat, AddingSingleCallsCountsBothAndKeepsTheExtremes) {
  Stat sum = StatOfOneCall(kClassOK, 30, 10, 100);
  // Both sides start without counters: the left call fills slot 0, the right one slot 6, and the
  // last slot reaches 2. The minimum comes from the second call and the maximum from the first.
  sum.Add(StatOfOneCall(kClassAppError, 10, 1, 2));
  EXPECT_EQ(sum.String(), "0-40-10-30-40-11-102-[1 0 0 0 0 0 1 0 0 2]");

  Stat many = Stat::Empty();
  many.Add(sum);
  many.Add(sum);
  EXPECT_EQ(many.String(), "0-80-10-30-80-22-204-[2 0 0 0 0 0 2 0 0 4]");
  EXPECT_EQ(many.CountErrors(), 2) << "classes 2 to 8, application errors among them";
  many.Add(StatOfOneCall(kClassCancelled, 5));
  // Class 1 is no error, so of these two extra calls just the cancelled one moves the count from 2
  // to 3.
  many.Add(StatOfOneCall(1, 5));
  EXPECT_EQ(many.CountErrors(), 3);
}

TEST(RpcStat, SumsWrapInsteadOfOverflowing) {
  Stat s = StatOfOneCall(kClassOK, std::numeric_limits<std::int64_t>::max());
  s.Add(StatOfOneCall(kClassOK, 1));
  EXPECT_EQ(s.Elapsed, std::numeric_limits<std::int64_t>::min());
}

TEST(RpcStat, ClearCopyFromAndMultiply) {
  Stat s = StatOfOneCall(kClassServerError, 7, 8, 9);
  s.Clear();
  EXPECT_EQ(s.String(), "4-0-9000000000000000000-0-0-0-0-[0 0 0 0 0 0 0 0 0 0]");

  Stat copy = Stat::Empty();
  copy.CopyFrom(StatOfOneCall(kClassUnreachable, 3));
  EXPECT_EQ(copy.String(), "5-3-3-3-3-0-0-[]") << "a single call's absent counts are copied";
  Stat counted = Stat::Empty();
  counted.Add(StatOfOneCall(kClassUnreachable, 3));
  Stat copy2 = StatOfOneCall(kClassCancelled, 1);
  copy2.CopyFrom(counted);
  EXPECT_EQ(copy2.String(), "7-3-3-3-3-0-0-[0 0 0 0 0 1 0 0 0 1]") << "Status is kept with counts";

  Stat half = StatOfOneCall(kClassOK, 101, 3, 4);
  // 101 x 0.5 is 50.5 and becomes 50, 3 x 0.5 becomes 1, and the single call's counters of 1
  // become 0.
  half.Multiply(0.5);
  EXPECT_EQ(half.String(), "0-50-50-50-50-1-2-[0 0 0 0 0 0 0 0 0 0]") << "counts filled, then truncated";
  Stat huge = Stat::Empty();
  // 9e18 x 4 is beyond the int64 maximum of about 9.22e18.
  huge.Multiply(4.0);
  EXPECT_EQ(huge.MinElapsed, std::numeric_limits<std::int64_t>::max()) << "saturates";
}

TEST(RpcStatBucket, LiveBucketsAreCountedFromFirstUseUntilEmptiedOrDestroyed) {
  std::atomic<std::int64_t> live{0};
  {
    bucket a(&live);
    bucket b(&live);
    EXPECT_EQ(live, 0);
    b.Add(a);
    EXPECT_EQ(live, 0) << "an empty bucket adds nothing";
    a.Add(StatOfOneCall(kClassOK, 5));
    EXPECT_EQ(live, 1);
    b.CopyFrom(a);
    EXPECT_EQ(live, 2);
    ASSERT_NE(b.stat(), nullptr);
    EXPECT_EQ((*b.stat()->Counts)[kAllCalls], 1);
    std::unique_ptr<bucket> fresh = b.New();
    b.CopyFrom(*fresh);
    EXPECT_EQ(live, 1) << "copying an empty bucket empties";
    // Taking the figures leaves the bucket object in place but no longer live, so the count drops
    // before any destructor runs.
    std::optional<Stat> taken = a.TakeStat();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->Elapsed, 5);
    EXPECT_EQ(live, 0);
    a.Add(StatOfOneCall(kClassOK, 5));
    b.Add(a);
    EXPECT_EQ(live, 2);
  }
  EXPECT_EQ(live, 0) << "destroyed live buckets leave the count";
}

// Each death statement runs in a child process, so the logger set up there and any change to s or
// b do not reach the next check.
TEST(RpcStatDeathTest, OtherValuesEndTheProcess) {
  std::atomic<std::int64_t> live{0};
  bucket b(&live);
  Stat s;
  // The logger's standard-error sink shows the FATAL line.
  EXPECT_DEATH((base::log::Init(), s.Add(NotAStat())), "is not a Stat");
  EXPECT_DEATH((base::log::Init(), s.CopyFrom(b)), "is not a Stat");
  EXPECT_DEATH((base::log::Init(), b.Add(NotAStat())), "neither a Stat nor a bucket");
  EXPECT_DEATH((base::log::Init(), b.CopyFrom(NotAStat())), "neither a Stat nor a bucket");
}

}  // namespace
}  // namespace rpc::observability::stats::rpcstats
