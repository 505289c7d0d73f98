// The range index: IP networks with their regions turned into a sorted table of boundaries,
// each the first address of a stretch of addresses that share one region, searched by binary
// search. IPv4 addresses live in the IPv4-mapped part of the IPv6 space (::ffff:a.b.c.d).
//
// An index is built once (BuildIndex, which runs the slow containment search LookupSlow for
// every boundary) and never changed, so any number of threads may query it.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "host/iptools/iptools.h"
#include "host/locality/halvaneip/ranges.pb.h"
#include "host/wendrel/wendrel.h"

namespace host::locality::halvaneip {

using RangePair = wendrel::Pair<iptools::IPNet, Region>;
using RangePairs = wendrel::Indexable<iptools::IPNet, Region>;

// The region of `ip` (4 or 16 bytes) the slow way: of the networks of `pairs` that contain it,
// the one whose mask is greatest in byte order (the most specific; of equal masks the first);
// REGION_UNKNOWN when none does. Networks are compared in their 16-byte forms.
Region LookupSlow(const RangePairs& pairs, base::ByteView ip);

class Index final : public wendrel::Queryable<iptools::IPNet, Region> {
 public:
  // One boundary: the 128-bit address, high and low halves, where `region` begins.
  struct NetRange {
    std::uint64_t base1 = 0;
    std::uint64_t base2 = 0;
    Region region = REGION_INVALID;
  };

  explicit Index(const RangePairs& pairs);

  // The region of a 4- or 16-byte address (an IPv4-mapped one answers as its IPv4 form);
  // REGION_INVALID for any other length. Allocates nothing.
  Region QueryIP(base::ByteView ip) const;
  // Always "not implemented: use QueryIP instead".
  base::Result<RangePairs> Query(const base::ContextPtr& ctx, const iptools::IPNet& network) const override;

  const std::vector<NetRange>& table() const { return table_; }

 private:
  Region Search(std::size_t lo, std::size_t hi, std::uint64_t base1, std::uint64_t base2) const;

  std::vector<NetRange> table_;  // sorted by (base1, base2); the first is address 0
  std::size_t ipv4_lo_ = 0;      // the last boundary at or below ::ffff:0.0.0.0
  std::size_t ipv4_hi_ = 0;      // one past the last boundary at or below ::ffff:255.255.255.255
};

// The Indexer that builds an Index.
class RangeIndexer final : public wendrel::Indexer<iptools::IPNet, Region> {
 public:
  base::Result<std::shared_ptr<const wendrel::Queryable<iptools::IPNet, Region>>> Index(
      const base::ContextPtr& ctx, const RangePairs& pairs) override;
};

}  // namespace host::locality::halvaneip
