/*
 * Exercises a histogram of 64-bit measurements that lives in one of two forms: a compact one,
 * holding a single bucket number and a count, and a full array of power-of-two buckets. The tests
 * build histograms through AddMeasurement, then fold, scale or copy them. Since such a step can
 * change the form, HasBuckets or the printed text is checked beside the totals. Later tests render
 * the numbers as a legacy message, page data and HTML, and keep histograms in a time series
 * through the Observable interface.
 */
#include "debug/requestz/histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "base/testutil/log_capture.h"
#include "debug/web/testing/loopback_pages.h"

namespace debug::requestz {
namespace {

Histogram HistOf(std::initializer_list<std::int64_t> values) {
  Histogram h;
  for (std::int64_t v : values) h.AddMeasurement(v);
  return h;
}

TEST(Histogram, StaysCompactWithinOneBucketAndSwitchesOnASecond) {
  Histogram h = HistOf({5, 6, 7});
  // 5, 6 and 7 all fall in bucket 2 (4 to 7), so the compact form suffices: value() is the bucket
  // number, not a measurement, and value_count() is how many it holds.
  EXPECT_FALSE(h.HasBuckets());
  EXPECT_EQ(h.value(), 2);
  EXPECT_EQ(h.value_count(), 3);
  // 9 belongs to bucket 3, which forces the array. From then on value_count() is -1, and the 3
  // earlier counts must reappear in bucket 2.
  h.AddMeasurement(9);
  ASSERT_TRUE(h.HasBuckets());
  EXPECT_EQ(h.value_count(), -1);
  EXPECT_EQ(h.BucketCount(2), 3);
  EXPECT_EQ(h.BucketCount(3), 1);
  EXPECT_EQ(h.Total(), 4);
  EXPECT_EQ(h.sum(), 27);
  EXPECT_EQ(h.sum_of_squares(), 25 + 36 + 49 + 81);
  EXPECT_EQ(h.min(), 5);
  EXPECT_EQ(h.max(), 9);
}

TEST(Histogram, BucketIndexIsFloorLog2Clamped) {
  const std::pair<std::int64_t, int> cases[] = {
      {-5, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 1}, {255, 7}, {256, 8}, {257, 8}, {65535, 15}, {65536, 16},
      {(std::int64_t{1} << 37) - 1, 36}, {std::int64_t{1} << 37, 37}, {std::int64_t{1} << 40, 37},
  };
  for (auto [v, b] : cases) EXPECT_EQ(Histogram::BucketIndex(v), b) << v;
}

TEST(Histogram, PercentileBoundaries) {
  struct Case {
    std::initializer_list<std::int64_t> values;
    double p;
    std::int64_t want;
  };
  // For {100, 300} at 0.5 the target is 1 of 2, met exactly at the end of bucket 6, whose edge is
  // 128; the next filled bucket starts at 256, so the answer is (128 + 256) / 2 = 192. For the
  // four ones, 0 + 2 × 1/4 = 0.5 comes out as 1.
  const Case cases[] = {
      {{}, 0.5, 0},
      {{1234}, 0.5, 1234},             // one measurement is its own median
      {{100, 300}, 0.5, 192},          // upper edge of bucket 6, middle of the gap to bucket 8
      {{100, 200}, 0.5, 128},          // upper edge with no gap
      {{10, 10, 10, 10}, 0.5, 12},     // inside bucket 3: 2 of 4 → 8 + 8 × 2/4
      {{10, 10, 10, 10}, 1.0, 16},     // the last bucket's upper edge
      {{1, 1, 1, 1}, 0.25, 1},         // bucket 0 runs from 0
  };
  for (const Case& c : cases) {
    Histogram h;
    for (std::int64_t v : c.values) h.AddMeasurement(v);
    EXPECT_EQ(h.PercentileBoundary(c.p), c.want) << h.String() << " p=" << c.p;
  }
}

TEST(Histogram, AddFoldsEitherFormAndIgnoresEmpty) {
  Histogram h = HistOf({5, 6});
  Histogram before = h;
  h.Add(Histogram());
  EXPECT_EQ(h.String(), before.String());
  EXPECT_EQ(h.min(), 5);
  EXPECT_EQ(h.max(), 6);

  h.Add(HistOf({7}));  // same bucket: stays compact
  EXPECT_FALSE(h.HasBuckets());
  EXPECT_EQ(h.value_count(), 3);

  h.Add(HistOf({1, 100}));  // bucket form into compact
  EXPECT_EQ(h.BucketCount(2), 3);
  EXPECT_EQ(h.BucketCount(0), 1);
  EXPECT_EQ(h.BucketCount(6), 1);
  EXPECT_EQ(h.min(), 1);
  EXPECT_EQ(h.max(), 100);
  EXPECT_EQ(h.sum(), 119);

  Histogram empty;
  empty.Add(h);
  EXPECT_EQ(empty.String(), h.String());
  EXPECT_EQ(empty.min(), 1);
}

TEST(Histogram, MultiplyTruncatesCountsAndSum) {
  Histogram compact = HistOf({5, 6, 7});
  compact.Multiply(0.5);
  // 3 × 0.5 = 1.5 becomes 1 and 18 × 0.5 is exactly 9, while the sum of squares keeps 110 × 0.5 =
  // 55. Min is not scaled.
  EXPECT_EQ(compact.value_count(), 1);
  EXPECT_EQ(compact.sum(), 9);
  EXPECT_DOUBLE_EQ(compact.sum_of_squares(), 55);
  EXPECT_EQ(compact.min(), 5);

  Histogram spread = HistOf({5, 6, 7, 9});
  spread.Multiply(0.5);
  // Each bucket truncates on its own, 3 to 1 and 1 to 0, so the counts fall from 4 to 1 and not to
  // 2; the sum goes from 27 to 13.
  EXPECT_EQ(spread.BucketCount(2), 1);
  EXPECT_EQ(spread.BucketCount(3), 0);
  EXPECT_EQ(spread.sum(), 13);
}

TEST(Histogram, CopyFromAndClearFollowTheOtherForm) {
  Histogram spread = HistOf({1, 100});
  Histogram h;
  h.CopyFrom(spread);
  EXPECT_EQ(h.String(), spread.String());
  // Copying a compact histogram over a bucketed one must drop the array, or the counts of 1 and
  // 100 would stay in Total().
  h.CopyFrom(HistOf({5}));
  EXPECT_FALSE(h.HasBuckets());
  EXPECT_EQ(h.Total(), 1);
  h.Clear();
  EXPECT_EQ(h.String(), Histogram().String());
  EXPECT_EQ(h.Total(), 0);
}

TEST(Histogram, StringAndLegacyMessage) {
  EXPECT_EQ(HistOf({5, 6}).String(), "11, 61.000000, 2, 2, []");
  Histogram h = HistOf({1, 100, 300});
  std::string counts = "[1 0 0 0 0 0 1 0 1";
  for (int k = 9; k < kHistogramBuckets; ++k) counts += " 0";
  EXPECT_EQ(h.String(), "401, 100001.000000, 0, -1, " + counts + "]");

  stats::LegacyHistogramState s = LegacyHistogramStateOf(&h);
  ASSERT_EQ(s.boundaries_size(), kHistogramBuckets);
  ASSERT_EQ(s.buckets_size(), kHistogramBuckets);
  EXPECT_EQ(s.boundaries(0), 0);
  EXPECT_EQ(s.boundaries(1), 2);
  EXPECT_EQ(s.boundaries(2), 4);
  EXPECT_EQ(s.boundaries(37), std::int64_t{1} << 37);
  EXPECT_EQ(s.buckets(0), 1);
  EXPECT_EQ(s.buckets(6), 1);
  EXPECT_EQ(s.buckets(8), 1);
  EXPECT_EQ(s.total(), 3);
  EXPECT_EQ(s.sum(), 401);
  EXPECT_EQ(s.min(), 1);
  EXPECT_EQ(s.max(), 300);
  EXPECT_DOUBLE_EQ(s.sum_of_squares(), 100001);

  // A compact histogram gives its one count in its bucket; a missing one an empty message.
  Histogram two = HistOf({5, 6});
  stats::LegacyHistogramState compact = LegacyHistogramStateOf(&two);
  EXPECT_EQ(compact.buckets(2), 2);
  EXPECT_EQ(compact.total(), 2);
  EXPECT_EQ(LegacyHistogramStateOf(nullptr).ByteSizeLong(), 0u);
}

TEST(Histogram, PageDataGivesPercentagesAndBars) {
  Histogram h = HistOf({1, 100, 100, 300});
  HistogramData d = h.NewData();
  ASSERT_EQ(d.Buckets.size(), static_cast<std::size_t>(kHistogramBuckets));
  EXPECT_EQ(d.Count, 4);
  EXPECT_EQ(d.Min, 1);
  EXPECT_EQ(d.Max, 300);
  EXPECT_DOUBLE_EQ(d.Mean, 125.25);
  EXPECT_NEAR(d.StandardDeviation, std::sqrt((1 + 2 * 10000 + 90000) / 4.0 - 125.25 * 125.25), 1e-9);
  // Bucket 6 holds 2 of 4, so 50%, and with the one measurement in bucket 0 the running share is 3
  // of 4. The bar width is 7 per percent: 350 here and 175 for bucket 0.
  ASSERT_TRUE(d.Buckets[6]);
  EXPECT_EQ(d.Buckets[6]->Lower, 64);
  EXPECT_EQ(d.Buckets[6]->Upper, 128);
  EXPECT_EQ(d.Buckets[6]->N, 2);
  EXPECT_DOUBLE_EQ(d.Buckets[6]->Pct, 50);
  EXPECT_DOUBLE_EQ(d.Buckets[6]->CumulativePct, 75);
  EXPECT_EQ(d.Buckets[6]->GraphStyle, "background-color: blue; height: 1em; width: 350;");
  ASSERT_TRUE(d.Buckets[0]);
  EXPECT_EQ(d.Buckets[0]->Lower, 0);
  EXPECT_EQ(d.Buckets[0]->GraphStyle, "background-color: blue; height: 1em; width: 175;");
  EXPECT_FALSE(d.Buckets[7]);
  EXPECT_DOUBLE_EQ(d.Buckets[8]->CumulativePct, 100);

  // 2^40 is clamped into bucket 37, which therefore has no finite upper edge. The added 0 lands in
  // bucket 0 and puts the histogram in bucket form.
  Histogram top = HistOf({std::int64_t{1} << 40});
  top.AddMeasurement(0);
  EXPECT_EQ(top.NewData().Buckets[37]->Upper, std::numeric_limits<std::int64_t>::max());

  HistogramData none = Histogram().NewData();
  EXPECT_EQ(none.Count, 0);
  EXPECT_EQ(none.Mean, 0);
  EXPECT_EQ(none.StandardDeviation, 0);
}

TEST(Histogram, StandardDeviationIsNeverNaNAfterMultiply) {
  // Truncated counts make sum/n larger than every measurement could give: the variance would
  // come out below zero.
  for (double ratio : {0.1, 0.3, 0.5, 0.7, 0.9}) {
    // At 0.5 the count becomes 1, the sum 1500 and the sum of squares 1,500,000, so the variance
    // would be 1,500,000 - 1500² = -750,000. At 0.1 and 0.3 the count truncates to 0, which covers
    // the empty divisor.
    Histogram h = HistOf({1000, 1000, 1000});
    h.Multiply(ratio);
    HistogramData d = h.NewData();
    EXPECT_FALSE(std::isnan(d.StandardDeviation)) << ratio;
    EXPECT_GE(d.StandardDeviation, 0) << ratio;
  }
}

TEST(Histogram, HtmlIsWellFormedAndShowsTheNumbers) {
  Histogram h = HistOf({1, 100, 100, 300});
  std::string html = h.Html().str();
  EXPECT_EQ(web::testing::HtmlProblems(html), "") << html;
  // The median is interpolated in bucket 6: the target is 2 of 4 and 1 lies before the bucket, so
  // 64 + 64 × 1/2 = 96. The deviation is the square root of 27500.25 - 15687.5625, about 108.7,
  // shown as 109.
  for (const char* want : {"<b>Count:</b> 4", "<b>Mean:</b> 125", "<b>StdDev:</b> 109", "<b>Min:</b> 1",
                           "<b>Median:</b> 96", "<b>Max:</b> 300", "<hr>", "64,", "128)", "50.000%", "75.000%",
                           "width: 350;"}) {
    EXPECT_NE(html.find(want), std::string::npos) << want << "\n" << html;
  }
  EXPECT_EQ(html.find("[</td><td style=\"text-align:right\">2,"), std::string::npos);  // empty buckets skipped
}

TEST(Histogram, KeptInAMinuteHourSeries) {
  auto clock = std::make_shared<base::FakeClock>();
  timeseries::MinuteHourSeries series(Histogram::New, clock);
  series.Add(HistOf({5, 6}));
  series.Add(HistOf({300}));
  // Two seconds on, the next value is still within the last minute, so Minute() has to merge it
  // with the earlier ones.
  clock->Advance(std::chrono::seconds(2));
  series.Add(HistOf({7}));
  std::unique_ptr<timeseries::Observable> last_minute = series.Minute();
  auto& minute = static_cast<Histogram&>(*last_minute);
  EXPECT_EQ(minute.Total(), 4);
  EXPECT_EQ(minute.BucketCount(2), 3);
  EXPECT_EQ(minute.BucketCount(8), 1);
  EXPECT_EQ(minute.min(), 5);
  EXPECT_EQ(minute.max(), 300);
}

class NotAHistogram final : public timeseries::Observable {
 public:
  void Add(const Observable&) override {}
  void Clear() override {}
  void CopyFrom(const Observable&) override {}
  void Multiply(double) override {}
};

TEST(HistogramDeathTest, OtherValuesStopTheProcess) {
  Histogram h;
  // EXPECT_DEATH runs the statement in a child process and matches its error output, so h survives
  // for the second check.
  EXPECT_DEATH(h.Add(NotAHistogram()), "is not a histogram");
  EXPECT_DEATH(h.CopyFrom(NotAHistogram()), "is not a histogram");
}

}  // namespace
}  // namespace debug::requestz
