/*
 * Collects integers into power-of-two buckets and derives percentiles, page data and HTML from
 * them. AddMeasurement and Add stay in the compact form while one bucket is enough, and
 * AllocateBuckets makes the one-way switch to an array of counts. BucketCount and Total hide the
 * difference from PercentileBoundary. Html renders the result of NewData, which itself forces the
 * array form, so even displaying a histogram changes it.
 */
#include "debug/requestz/histogram.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>

#include "base/demangle.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/panic.h"
#include "debug/lazysafehtml/lazysafehtml.h"
#include "debug/web/template.h"

namespace debug::requestz {
namespace {

// k must stay within 0 to 62, or the shift leaves the positive int64 range.
std::int64_t Pow2(int k) { return std::int64_t{1} << k; }

// Bucket 0 starts at 0, not at 2^0, because it holds both 0 and 1.
std::int64_t LowerBound(int k) { return k == 0 ? 0 : Pow2(k); }

// The last bucket has no real upper edge, since BucketIndex puts every larger value there.
std::int64_t UpperBound(int k) {
  return k < kHistogramBuckets - 1 ? Pow2(k + 1) : std::numeric_limits<std::int64_t>::max();
}

// A histogram is folded only with its own kind; anything else is a programming error.
const Histogram& AsHistogram(const timeseries::Observable& other, const char* op) {
  const auto* h = dynamic_cast<const Histogram*>(&other);
  if (h == nullptr) {
    base::Panic(base::Sprintf("requestz: histogram %s: %s is not a histogram", op,
                              base::Demangle(typeid(other).name())));
  }
  return *h;
}

base::Result<web::Template<HistogramData>> BuildDistTemplate() {
  // Fixed markup goes through SafeHtml::Constant and computed values through Text; keep that split
  // when adding cells.
  return web::Template<HistogramData>("distTmpl", [](web::HtmlWriter& out, const HistogramData& d) {
    using web::SafeHtml;
    auto cell = [&out](const SafeHtml& label, const std::string& text) {
      out.Html(SafeHtml::Constant("<td><b>")).Html(label).Html(SafeHtml::Constant("</b> ")).Text(text);
      out.Html(SafeHtml::Constant("</td>\n"));
    };
    out.Html(SafeHtml::Constant("<table>\n<tr>\n"));
    cell(SafeHtml::Constant("Count:"), base::Sprintf("%d", d.Count));
    cell(SafeHtml::Constant("Mean:"), base::Sprintf("%.0f", d.Mean));
    cell(SafeHtml::Constant("StdDev:"), base::Sprintf("%.0f", d.StandardDeviation));
    cell(SafeHtml::Constant("Min:"), base::Sprintf("%d", d.Min));
    cell(SafeHtml::Constant("Median:"), base::Sprintf("%d", d.Median));
    cell(SafeHtml::Constant("Max:"), base::Sprintf("%d", d.Max));
    out.Html(SafeHtml::Constant("</tr>\n</table>\n<hr>\n<table>\n"));
    for (const std::optional<BucketData>& b : d.Buckets) {
      // An absent entry is an empty bucket and gets no row.
      if (!b) continue;
      auto number = [&out](const std::string& text) {
        out.Html(SafeHtml::Constant("<td style=\"text-align:right\">")).Text(text);
        out.Html(SafeHtml::Constant("</td>"));
      };
      out.Html(SafeHtml::Constant("<tr>\n<td>[</td>"));
      number(base::Sprintf("%d,", b->Lower));
      number(base::Sprintf("%d)", b->Upper));
      number(base::Sprintf("%d", b->N));
      number(base::Sprintf("%.3f%%", b->Pct));
      number(base::Sprintf("%.3f%%", b->CumulativePct));
      out.Html(SafeHtml::Constant("<td><div style=\"")).Text(b->GraphStyle);
      out.Html(SafeHtml::Constant("\"></div></td>\n</tr>\n"));
    }
    out.Html(SafeHtml::Constant("</table>\n"));
    return base::Error();
  });
}

}  // namespace

std::unique_ptr<timeseries::Observable> Histogram::New() { return std::make_unique<Histogram>(); }

// Counts the bits of v, eight at a time while it is large, then one by one; the index is that
// count less one. For 1000, one division by 256 gives count 8 and v 3, two halvings make the count
// 10, and the index is 9 (512 to 1023). Zero and negative values skip both loops and are clamped
// to 0.
int Histogram::BucketIndex(std::int64_t v) {
  int count = 0;
  while (v > 255) {
    count += 8;
    v /= 256;
  }
  while (v > 0) {
    ++count;
    v /= 2;
  }
  return std::clamp(count - 1, 0, kHistogramBuckets - 1);
}

// Moves the compact count into its bucket and sets value_count_ to -1, the mark of the array form.
// On an empty histogram it just stores a zero. Calling it again does nothing.
void Histogram::AllocateBuckets() {
  if (buckets_) return;
  buckets_ = std::make_unique<Counts>();
  (*buckets_)[static_cast<std::size_t>(value_)] = value_count_;
  value_ = 0;
  value_count_ = -1;
}

std::int64_t Histogram::BucketCount(int k) const {
  if (buckets_) return (*buckets_)[static_cast<std::size_t>(k)];
  return value_count_ > 0 && value_ == k ? value_count_ : 0;
}

std::int64_t Histogram::Total() const {
  // The -1 of the array form must not be counted.
  std::int64_t n = std::max<std::int64_t>(value_count_, 0);
  if (buckets_) {
    for (std::int64_t c : *buckets_) n += c;
  }
  return n;
}

void Histogram::AddMeasurement(std::int64_t v) {
  sum_ += v;
  // Converted before multiplying, because the square of a value above about 3 billion overflows
  // int64.
  sum_of_squares_ += static_cast<double>(v) * static_cast<double>(v);
  // The first measurement sets both limits; otherwise the initial 0 would remain as the minimum.
  if (value_count_ == 0) {
    min_ = max_ = v;
  } else {
    min_ = std::min(min_, v);
    max_ = std::max(max_, v);
  }
  int b = BucketIndex(v);
  // Stays compact while the bucket is the same: 5 and 6 both fall into bucket 2, giving value_ 2
  // and count 2. A following 9 belongs to bucket 3, so the array is made with 2 and 1 in those
  // buckets.
  if (value_count_ == 0 || (value_count_ > 0 && value_ == b)) {
    value_ = b;
    ++value_count_;
  } else {
    AllocateBuckets();
    ++(*buckets_)[static_cast<std::size_t>(b)];
  }
}

void Histogram::Add(const timeseries::Observable& other_value) {
  const Histogram& other = AsHistogram(other_value, "Add");
  // Must come before the limits are merged, as an empty histogram's min of 0 would pull the
  // minimum down.
  if (other.value_count_ == 0) return;
  if (value_count_ == 0) {
    min_ = other.min_;
    max_ = other.max_;
  } else {
    min_ = std::min(min_, other.min_);
    max_ = std::max(max_, other.max_);
  }
  // Two compact histograms with the same bucket just add their counts. A new or cleared one has
  // value_ 0, so adding a compact histogram of another bucket to it switches it to the array form.
  if (value_count_ >= 0 && other.value_count_ > 0 && value_ == other.value_) {
    value_count_ += other.value_count_;
  } else {
    AllocateBuckets();
    if (other.buckets_) {
      for (int k = 0; k < kHistogramBuckets; ++k) (*buckets_)[k] += (*other.buckets_)[k];
    } else {
      (*buckets_)[static_cast<std::size_t>(other.value_)] += other.value_count_;
    }
  }
  sum_of_squares_ += other.sum_of_squares_;
  sum_ += other.sum_;
}

void Histogram::Clear() { *this = Histogram(); }

void Histogram::CopyFrom(const timeseries::Observable& other) { CopyFromHistogram(AsHistogram(other, "CopyFrom")); }

// Copies the array rather than sharing it, so later changes to one histogram do not reach the
// other.
void Histogram::CopyFromHistogram(const Histogram& other) {
  // The counts follow the other's form, so a histogram in the bucket form that copies a
  // compact one does not keep stale counts next to the compact ones.
  buckets_ = other.buckets_ ? std::make_unique<Counts>(*other.buckets_) : nullptr;
  sum_ = other.sum_;
  sum_of_squares_ = other.sum_of_squares_;
  min_ = other.min_;
  max_ = other.max_;
  value_ = other.value_;
  value_count_ = other.value_count_;
}

void Histogram::Multiply(double ratio) {
  // Only one form is scaled. Scaling the -1 mark by 0.5 would truncate it to 0 and make an array
  // histogram look empty.
  if (buckets_) {
    // Each count is truncated by itself, so the total can shrink by more than the ratio: 3 and 1
    // at 0.5 become 1 and 0.
    for (std::int64_t& c : *buckets_) c = static_cast<std::int64_t>(static_cast<double>(c) * ratio);
  } else {
    value_count_ = static_cast<std::int64_t>(static_cast<double>(value_count_) * ratio);
  }
  sum_ = static_cast<std::int64_t>(static_cast<double>(sum_) * ratio);
  sum_of_squares_ *= ratio;
}

// The compact form prints empty brackets: 5 and 6 give "11, 61.000000, 2, 2, []".
std::string Histogram::String() const {
  std::string counts = "[";
  if (buckets_) {
    for (int k = 0; k < kHistogramBuckets; ++k) {
      if (k > 0) counts += ' ';
      counts += std::to_string((*buckets_)[k]);
    }
  }
  counts += ']';
  return base::Sprintf("%d, %f, %d, %d, %v", sum_, sum_of_squares_, value_, value_count_, counts);
}

// Turns p into a rank and walks the buckets, with c as the number of measurements before bucket j,
// until the rank falls on or inside a bucket.
std::int64_t Histogram::PercentileBoundary(double p) const {
  std::int64_t n = Total();
  if (n == 0) return 0;
  // The sum of a single measurement is the measurement itself, so no estimate is needed.
  if (n == 1) return sum_;
  auto target = static_cast<std::int64_t>(std::floor(p * static_cast<double>(n) + 0.5));
  std::int64_t c = 0;
  for (int j = 0; j < kHistogramBuckets; ++j) {
    std::int64_t count = BucketCount(j);
    std::int64_t next = c + count;
    // For 3 and 100 at p 0.5 the rank is 1, which bucket 1 completes. Its upper edge is 4 and the
    // next filled bucket, 6, starts at 64, so the result is 4 + 30 = 34. When no measurements
    // follow, the gap is 0 and the edge itself is returned.
    if (target == next) {
      // On the bucket's upper edge: the middle of the empty gap up to the next measurements.
      std::int64_t u = Pow2(j + 1);
      int k = j + 1;
      if (next < n) {
        while (BucketCount(k) == 0) ++k;  // a later bucket holds the rest
      }
      auto gap = static_cast<double>(Pow2(k) - u);
      return static_cast<std::int64_t>(std::floor(gap * 0.5 + 0.5)) + u;
    }
    // Assumes an even spread within the bucket: four measurements in bucket 3 (8 to 16) at p 0.5
    // have rank 2, so the result is 8 + 2/4 * 8 = 12.
    if (target < next) {
      std::int64_t l = LowerBound(j);
      double within = static_cast<double>(target - c) / static_cast<double>(count) *
                      static_cast<double>(Pow2(j + 1) - l);
      return static_cast<std::int64_t>(std::floor(within + 0.5)) + l;
    }
    c = next;
  }
  // Reached only when the rank is above the total, as with p over 1.
  return Pow2(kHistogramBuckets - 1);
}

HistogramData Histogram::NewData() {
  // The code below reads the array directly, so the compact form must be expanded first.
  AllocateBuckets();
  HistogramData d;
  d.Buckets.resize(kHistogramBuckets);
  std::int64_t max_count = *std::max_element(buckets_->begin(), buckets_->end());
  std::int64_t n = Total();
  // Avoids dividing by zero when the histogram is empty. Counts of 1 and 3 give scale 25, and
  // cumulative percentages of 25 and 100.
  double scale = n == 0 ? 1 : 100.0 / static_cast<double>(n);
  std::int64_t running = 0;
  for (int k = 0; k < kHistogramBuckets; ++k) {
    std::int64_t count = (*buckets_)[k];
    running += count;
    if (count == 0) continue;
    BucketData b;
    b.Lower = LowerBound(k);
    b.Upper = UpperBound(k);
    b.N = count;
    b.Pct = static_cast<double>(count) * scale;
    b.CumulativePct = static_cast<double>(running) * scale;
    // Bars are relative to the fullest bucket, which gets 350: with counts 50 and 200, the smaller
    // bar gets 87.
    auto width = static_cast<std::int64_t>(350.0 / static_cast<double>(max_count) * static_cast<double>(count));
    b.GraphStyle = base::Sprintf("background-color: blue; height: 1em; width: %d;", width);
    d.Buckets[k] = std::move(b);
  }
  d.Count = n;
  d.Median = PercentileBoundary(0.5);
  d.Min = min_;
  d.Max = max_;
  // An empty histogram keeps mean and deviation at 0. Otherwise the variance is the mean square
  // less the squared mean: 2 and 4 give 10 - 9 = 1.
  if (n > 0) {
    double mean = static_cast<double>(sum_) / static_cast<double>(n);
    d.Mean = mean;
    // Truncating scales (Multiply) and rounding can leave the variance a hair below zero.
    d.StandardDeviation = std::sqrt(std::max(0.0, sum_of_squares_ / static_cast<double>(n) - mean * mean));
  }
  return d;
}

web::SafeHtml Histogram::Html() {
  // The static is set up on the first call and shared by all histograms.
  static const auto dist = lazysafehtml::InternalTemplate<HistogramData>(BuildDistTemplate);
  web::HtmlWriter out;
  // A template error is logged, not returned; the caller gets whatever had been written by then.
  if (base::Error err = dist().Execute(out, NewData())) {
    base::log::Errorf("distribution: couldn't execute template: %v", err);
  }
  return std::move(out).Take();
}

}  // namespace debug::requestz
