/*
 * Checks the series with plain sums, whose expected results can be worked out by hand. Most tests
 * build a TsFixture, add values at chosen offsets from noon and read back windows, ranges and
 * totals. A fake clock decides what counts as now, so nothing waits on real time. The expected
 * numbers rest on buckets that leave out their start and include their end. Bad input is checked
 * through captured log lines, and a randomised test compares a split range with the whole.
 */
#include "debug/timeseries/timeseries.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "base/testutil/log_capture.h"

namespace debug::timeseries {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// A sum of numbers: the simplest value a series can keep.
class TsSum final : public Observable {
 public:
  explicit TsSum(double v = 0) : v_(v) {}
  // The cast is unchecked, so a series under test must hold TsSum values alone; another kind of
  // Observable here would be undefined behaviour.
  void Add(const Observable& other) override { v_ += static_cast<const TsSum&>(other).v_; }
  void Clear() override { v_ = 0; }
  void CopyFrom(const Observable& other) override { v_ = static_cast<const TsSum&>(other).v_; }
  void Multiply(double ratio) override { v_ *= ratio; }
  double v() const { return v_; }

 private:
  double v_;
};

double TsValue(const std::unique_ptr<Observable>& o) { return static_cast<const TsSum&>(*o).v(); }
double TsValue(const Observable& o) { return static_cast<const TsSum&>(o).v(); }

// 2023-11-14 12:00:00 UTC.
const base::TimePoint kNoon{seconds(1699963200)};

// A minute/hour series of sums on a fake clock standing at `now`.
struct TsFixture {
  explicit TsFixture(base::TimePoint now) : clock(std::make_shared<base::FakeClock>(now)) {}
  void AddAt(double v, base::TimePoint t) { series.AddWithTime(TsSum(v), t); }
  std::shared_ptr<base::FakeClock> clock;
  // Declared after `clock` because members are initialised in declaration order and this one takes
  // the clock. Both share the same clock object, so moving `clock` in a test moves the series'
  // idea of now.
  MinuteHourSeries series{[] { return std::make_unique<TsSum>(); }, clock};
};

TEST(TimeSeries, FirstValueAlignsEveryLevelAndShowsInMinuteAndHour) {
  TsFixture f(kNoon + milliseconds(700));
  EXPECT_FALSE(f.series.LevelEnd(0));
  f.AddAt(4, kNoon + milliseconds(500));
  // Each level ends at the first multiple of its bucket size not before the stamp: 12:00:00.5
  // gives 12:00:01 for seconds and 12:01:00 for minutes.
  EXPECT_EQ(f.series.LevelEnd(0), kNoon + seconds(1));
  EXPECT_EQ(f.series.LevelEnd(1), kNoon + minutes(1));
  EXPECT_EQ(TsValue(f.series.Minute()), 4);
  EXPECT_EQ(TsValue(f.series.Hour()), 4);
  EXPECT_EQ(TsValue(f.series.Total()), 4);

  f.series.Clear();
  // The level ends are checked before Minute() is called below, since a read sets them again.
  EXPECT_FALSE(f.series.LevelEnd(0));
  EXPECT_FALSE(f.series.LevelEnd(1));
  EXPECT_EQ(TsValue(f.series.Total()), 0);
  EXPECT_EQ(TsValue(f.series.Minute()), 0);
}

TEST(TimeSeries, ValuesNearThePendingBucketLandInTheirOwnBuckets) {
  // After a first value at 12:00:00.5 the pending bucket is (12:00:00, 12:00:01].
  struct Case {
    const char* name;
    base::Duration before_pending;  // how long before pendingTime the second value is stamped
    double newest, previous;        // what the newest and the bucket before it then hold
  };
  // The pending bucket ends at 12:00:01. Going back 999 ms gives 12:00:00.001, still inside it;
  // going back 1 s gives 12:00:00, which is the included end of the previous bucket. Two seconds
  // back is 11:59:59, in neither of the two newest buckets but still within the minute.
  const Case cases[] = {
      {"exactly at pendingTime", seconds(0), 3, 0},
      {"inside the pending window", milliseconds(999), 3, 0},
      {"exactly one bucket before", seconds(1), 1, 2},
      {"two buckets before", seconds(2), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsFixture f(kNoon + milliseconds(700));
    f.AddAt(1, kNoon + milliseconds(500));
    f.AddAt(2, kNoon + seconds(1) - c.before_pending);
    EXPECT_EQ(TsValue(f.series.Latest(0, 1)), c.newest);
    // Latest(0, 2) sums the two newest buckets, so taking away the newest leaves the one before
    // it.
    EXPECT_EQ(TsValue(f.series.Latest(0, 2)) - c.newest, c.previous);
    EXPECT_EQ(TsValue(f.series.Minute()), 3);
    EXPECT_EQ(TsValue(f.series.Total()), 3);
  }
}

TEST(TimeSeries, StepsThroughTimeGiveTheBucketSums) {
  // (time after noon, value) steps, then what the last minute, the last hour and everything hold
  // with the clock at the last step.
  struct Step {
    base::Duration at;
    double value;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    double minute, hour, total;
  };
  // A window is counted back from the last step. At 61 s the minute is (1 s, 61 s], so the value
  // stamped at 1 s is just outside it while the hour still has it: 2 and 3. A value at 10 min that
  // arrives after one at 90 min is older than the whole hour, so it reaches the total alone: 1, 1
  // and 6.
  const Case cases[] = {
      {"a burst in one second", {{milliseconds(100), 1}, {milliseconds(200), 2}, {milliseconds(900), 3}}, 6, 6, 6},
      {"seconds apart", {{seconds(1), 1}, {seconds(2), 2}, {seconds(59), 4}}, 7, 7, 7},
      {"first second leaves the minute", {{seconds(1), 1}, {seconds(61), 2}}, 2, 3, 3},
      {"an older value than every level", {{minutes(90), 1}, {minutes(10), 5}}, 1, 1, 6},
      {"an idle hour", {{seconds(5), 1}, {minutes(30), 2}, {minutes(95), 0}}, 0, 0, 3},
      {"a whole-ring jump keeps counting", {{seconds(5), 1}, {minutes(200), 2}, {minutes(200) + seconds(3), 4}},
       6, 6, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsFixture f(kNoon);
    for (const Step& s : c.steps) {
      // The clock moves forward only. In the older-value case it stays at 90 min while the value
      // is stamped at 10 min.
      f.clock->Set(std::max(f.clock->Now(), kNoon + s.at));
      f.AddAt(s.value, kNoon + s.at);
    }
    EXPECT_EQ(TsValue(f.series.Minute()), c.minute);
    EXPECT_EQ(TsValue(f.series.Hour()), c.hour);
    EXPECT_EQ(TsValue(f.series.Total()), c.total);
  }
}

TEST(TimeSeries, IdleHourEmptiesHourButNotTotal) {
  TsFixture f(kNoon);
  // AddAt does not move the clock, so the stamps run ahead of it, up to 119 * 20 = 2380 s, or
  // 12:39:40.
  for (int i = 0; i < 120; ++i) f.AddAt(1, kNoon + seconds(i * 20));
  // Now is 13:39:40, so the newest minute bucket ends at 13:40 and the hour reaches back to 12:40.
  // The last value lies in the bucket that ends at 12:40, just outside.
  f.clock->Set(kNoon + seconds(119 * 20) + minutes(60));
  EXPECT_EQ(TsValue(f.series.Hour()), 0);
  EXPECT_EQ(TsValue(f.series.Minute()), 0);
  EXPECT_EQ(TsValue(f.series.Total()), 120);
}

TEST(TimeSeries, RangeTakesAFractionOfAPartlyCoveredBucket) {
  TsFixture f(kNoon + seconds(10));
  f.AddAt(10, kNoon + seconds(5) + milliseconds(500));  // bucket (12:00:05, 12:00:06]
  f.AddAt(1, kNoon + seconds(9));
  // The share is taken by time covered, not by stamps: half of the one-second bucket gives 10 *
  // 0.5 = 5.
  EXPECT_DOUBLE_EQ(TsValue(f.series.Range(kNoon + seconds(5), kNoon + seconds(5) + milliseconds(500))), 5);
  EXPECT_DOUBLE_EQ(TsValue(f.series.Range(kNoon + seconds(5), kNoon + seconds(6))), 10);
  EXPECT_DOUBLE_EQ(TsValue(f.series.Recent(seconds(10))), 11);
}

TEST(TimeSeries, BadRangesLogAndGiveNoResult) {
  TsFixture f(kNoon + seconds(10));
  f.AddAt(10, kNoon + seconds(5));
  base::testutil::LogCapture logs;
  EXPECT_TRUE(f.series.ComputeRange(kNoon + seconds(2), kNoon + seconds(1), 1).empty());
  EXPECT_TRUE(f.series.ComputeRange(kNoon, kNoon + seconds(1), -1).empty());
  std::unique_ptr<Observable> none = f.series.Range(kNoon + seconds(2), kNoon + seconds(1));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(TsValue(none), 0);
  EXPECT_EQ(TsValue(f.series.Recent(seconds(-1))), 0);
  std::vector<std::string> lines = logs.lines();
  // One line for each bad call: two to ComputeRange, one to Range, and Recent(-1 s), which asks
  // for a range from now + 1 s to now.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("start > finish, 2023-11-14 12:00:02 +0000 UTC>2023-11-14 12:00:01 +0000 UTC"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0][0], 'E');
  EXPECT_NE(lines[1].find("num < 0, -1"), std::string::npos) << lines[1];
}

TEST(TimeSeries, NonIncreasingResolutionsLogAndKeepTheLevelsBefore) {
  base::testutil::LogCapture logs;
  auto clock = std::make_shared<base::FakeClock>(kNoon);
  // The second resolution equals the first and is refused. The 60 s one after it is dropped as
  // well, although it is larger, so one level remains.
  TimeSeries series({seconds(1), seconds(1), seconds(60)}, [] { return std::make_unique<TsSum>(); }, 10, clock);
  std::vector<std::string> lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0][0], 'E');
  EXPECT_NE(lines[0].find("resolutions must be monotonically increasing"), std::string::npos);
  EXPECT_EQ(series.NumLevels(), 1);
  series.Add(TsSum(2));
  EXPECT_EQ(TsValue(series.Latest(0, 10)), 2);
}

TEST(TimeSeries, ThreeAlignedSlotsSumToTheRange) {
  // The fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 rng(86);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    TsFixture f(kNoon);
    base::TimePoint t = kNoon;
    std::uniform_int_distribution<int> step_ms(0, 40000);
    std::uniform_int_distribution<int> value(0, 100);
    for (int i = 0; i < 200; ++i) {
      t += milliseconds(step_ms(rng));
      // Set before Add, which stamps the value with the clock's time.
      f.clock->Set(t);
      f.series.Add(TsSum(value(rng)));
    }
    // Pick a level, then an aligned start in its coverage and three whole-bucket thirds.
    int level = std::uniform_int_distribution<int>(0, 1)(rng);
    base::Duration size = level == 0 ? base::Duration(seconds(1)) : base::Duration(minutes(1));
    base::TimePoint end = *f.series.LevelEnd(level);
    int first = std::uniform_int_distribution<int>(0, 57)(rng);
    // Three equal parts must fit into the buckets left after `first`. With first = 10, third is at
    // most 50 / 3 = 16 and the range ends at bucket 58 of 60; with first = 57 it can only be 1.
    int third = std::uniform_int_distribution<int>(1, (60 - first) / 3)(rng);
    base::TimePoint start = end - size * 60 + size * first;
    if (level == 1 && !(start < *f.series.LevelEnd(0) - seconds(60))) continue;  // level 0 would be chosen
    base::TimePoint finish = start + size * (3 * third);
    std::vector<std::unique_ptr<Observable>> slots = f.series.ComputeRange(start, finish, 3);
    ASSERT_EQ(slots.size(), 3u);
    double sum = TsValue(slots[0]) + TsValue(slots[1]) + TsValue(slots[2]);
    EXPECT_NEAR(sum, TsValue(f.series.Range(start, finish)), 1e-9);
  }
}

}  // namespace
}  // namespace debug::timeseries
