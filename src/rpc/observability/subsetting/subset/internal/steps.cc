/*
 * Places backend indexes into slots in fixed strides, and levels uneven subsets by moving entries
 * from tail to tail. Neither step drops or repeats an entry.
 */
#include "rpc/observability/subsetting/subset/internal/steps.h"

#include <algorithm>

namespace rpc::observability::subsetting::subset::internal {

using Backends = std::vector<std::int64_t>;

Backends Stripe(std::int64_t total, std::int64_t full) {
  Backends slots(total, -1);
  std::int64_t pos = 0;
  // With total 4 and full 2, index 3 takes slot 0 and 2 takes slot 2; 1 finds slot 0 taken and
  // probes on to 1, giving {3, 1, 2, 0}.
  for (std::int64_t n = total - 1; n >= 0; --n) {
    while (slots[pos] != -1) pos = pos + 1 == total ? 0 : pos + 1;
    slots[pos] = n;
    pos += full;  // below 2 x total, as full <= total
    if (pos >= total) pos -= total;
  }
  return slots;
}

void Rebalance(std::int64_t total, std::vector<Backends>& subsets) {
  const auto c = static_cast<std::int64_t>(subsets.size());
  const std::int64_t b = total / c;
  std::int64_t extra = total % c;
  Backends spare;
  for (Backends& s : subsets) {
    std::int64_t n = static_cast<std::int64_t>(s.size()) - b;
    if (n > 0 && extra > 0) {
      --n;
      --extra;
    }
    for (; n > 0; --n) {
      spare.push_back(s.back());
      s.pop_back();
    }
  }
  for (Backends& s : subsets) {
    const auto length = static_cast<std::int64_t>(s.size());
    if (length > b) continue;
    const std::int64_t take = std::min(b - length, static_cast<std::int64_t>(spare.size()));
    s.insert(s.end(), spare.end() - take, spare.end());
    spare.resize(spare.size() - take);
  }
  // Matters when fewer subsets were long than total mod c: lengths 5, 0, 0 are now 2, 1, 1 with
  // one entry spare, and the second subset takes it.
  for (Backends& s : subsets) {
    if (spare.empty()) break;
    if (static_cast<std::int64_t>(s.size()) != b) continue;
    s.push_back(spare.back());
    spare.pop_back();
  }
}

}  // namespace rpc::observability::subsetting::subset::internal
