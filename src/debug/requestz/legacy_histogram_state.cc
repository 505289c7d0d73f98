// Apart from the histogram, so that a program that keeps histograms without converting them links
// none of the message's code.
#include "debug/requestz/histogram.h"

namespace debug::requestz {

stats::LegacyHistogramState LegacyHistogramStateOf(const Histogram* h) {
  stats::LegacyHistogramState s;
  if (h == nullptr) return s;
  for (int k = 0; k < kHistogramBuckets; ++k) {
    s.add_boundaries(k == 0 ? 0 : std::int64_t{1} << k);
    s.add_buckets(h->BucketCount(k));
  }
  s.set_total(h->Total());
  s.set_sum(h->sum());
  s.set_min(h->min());
  s.set_max(h->max());
  s.set_sum_of_squares(h->sum_of_squares());
  return s;
}

}  // namespace debug::requestz
