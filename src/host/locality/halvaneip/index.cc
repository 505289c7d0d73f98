/*
 * Turns networks into a flat table of boundaries so that a lookup is one binary search. Networks
 * are first widened to 16 bytes; the start of each and the address just after its end become
 * boundaries, since the answer can change only there. The slow search then labels each boundary
 * with its region. Queries turn an address into two 64-bit halves and find the last boundary at or
 * below it, with 4-byte addresses confined to the part of the table covering the IPv4-mapped
 * block.
 */
#include "host/locality/halvaneip/index.h"

#include <algorithm>
#include <array>
#include <optional>

namespace host::locality::halvaneip {
namespace {

using Address = std::array<std::uint8_t, 16>;

// A network in 16-byte form: an IPv4 address mapped, an IPv4 mask widened by twelve leading
// 0xff bytes, the address's host bits cleared.
struct Net16 {
  Address ip;
  Address mask;
};

std::optional<Net16> Widen(const iptools::IPNet& network) {
  auto ip = iptools::To16(network.ip);
  if (!ip) return std::nullopt;
  Net16 out{*ip, {}};
  if (network.mask.size() == 16) {
    std::copy(network.mask.begin(), network.mask.end(), out.mask.begin());
  } else if (network.mask.size() == 4) {
    std::fill(out.mask.begin(), out.mask.begin() + 12, 0xff);
    std::copy(network.mask.begin(), network.mask.end(), out.mask.begin() + 12);
  } else {
    return std::nullopt;
  }
  // Contains compares masked addresses with this one, so a host bit left set would keep the
  // network from matching anything.
  for (std::size_t i = 0; i < 16; ++i) out.ip[i] &= out.mask[i];
  return out;
}

bool Contains(const Net16& net, const Address& a) {
  for (std::size_t i = 0; i < 16; ++i) {
    if ((a[i] & net.mask[i]) != net.ip[i]) return false;
  }
  return true;
}

// The pairs' networks in 16-byte form (those that have one), with their regions, in order.
struct WideRange {
  Net16 net;
  Region region;
};

std::vector<WideRange> WidenAll(const RangePairs& pairs) {
  std::vector<WideRange> out;
  out.reserve(pairs.size());
  for (const RangePair& p : pairs) {
    if (auto net = Widen(p.Key)) out.push_back({*net, p.Value});
  }
  return out;
}

Region LookupSlow16(const std::vector<WideRange>& ranges, const Address& a) {
  const Address* best_mask = nullptr;
  Region region = REGION_UNKNOWN;
  for (const WideRange& r : ranges) {
    if (!Contains(r.net, a)) continue;
    if (best_mask == nullptr || *best_mask < r.net.mask) {
      best_mask = &r.net.mask;
      region = r.region;
    }
  }
  return region;
}

std::uint64_t Half(const Address& a, std::size_t from) {
  std::uint64_t v = 0;
  for (std::size_t i = from; i < from + 8; ++i) v = (v << 8) | a[i];
  return v;
}

// The address after the last one of `net`; nothing when that passes the top of the space.
std::optional<Address> After(const Net16& net) {
  Address a;
  for (std::size_t i = 0; i < 16; ++i) a[i] = static_cast<std::uint8_t>(net.ip[i] | ~net.mask[i]);
  for (std::size_t i = 16; i-- > 0;) {
    if (++a[i] != 0) return a;
  }
  return std::nullopt;
}

constexpr std::uint64_t kV4MappedBase = 0x0000ffff00000000ull;

}  // namespace

Region LookupSlow(const RangePairs& pairs, base::ByteView ip) {
  auto a = iptools::To16(ip);
  return a ? LookupSlow16(WidenAll(pairs), *a) : REGION_INVALID;
}

Index::Index(const RangePairs& pairs) {
  const std::vector<WideRange> ranges = WidenAll(pairs);
  // Address zero is put in by hand so that a search always has a boundary at or below its key.
  std::vector<Address> boundaries{Address{}};
  for (const WideRange& r : ranges) {
    boundaries.push_back(r.net.ip);
    if (auto after = After(r.net)) boundaries.push_back(*after);
  }
  std::sort(boundaries.begin(), boundaries.end());
  // Neighbouring networks share a boundary, as one ends where the next starts; keys must be unique
  // for the table to be strictly ascending.
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
  table_.reserve(boundaries.size());
  for (const Address& a : boundaries) table_.push_back({Half(a, 0), Half(a, 8), LookupSlow16(ranges, a)});

  auto last_at_most = [&](std::uint64_t base2) {
    // Entry 0 is address zero and therefore always qualifies, which makes it a valid starting
    // answer.
    std::size_t at = 0;
    for (std::size_t i = 0; i < table_.size(); ++i) {
      if (table_[i].base1 == 0 && table_[i].base2 <= base2) at = i;
    }
    return at;
  };
  ipv4_lo_ = last_at_most(kV4MappedBase);
  ipv4_hi_ = last_at_most(kV4MappedBase + 0xffffffffull) + 1;
}

Region Index::Search(std::size_t lo, std::size_t hi, std::uint64_t base1, std::uint64_t base2) const {
  // Keeps table_[lo] at or below the key and the entry at hi, if there is one, above it. The range
  // must not be empty on entry.
  while (lo + 1 < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const NetRange& m = table_[mid];
    if (base1 < m.base1 || (base1 == m.base1 && base2 < m.base2)) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return table_[lo].region;
}

Region Index::QueryIP(base::ByteView ip) const {
  if (ip.size() == 4) {
    const std::uint64_t key = kV4MappedBase | (std::uint64_t{ip[0]} << 24) | (std::uint64_t{ip[1]} << 16) |
                              (std::uint64_t{ip[2]} << 8) | std::uint64_t{ip[3]};
    return Search(ipv4_lo_, ipv4_hi_, 0, key);
  }
  if (ip.size() == 16) {
    std::uint64_t high = 0, low = 0;
    for (std::size_t i = 0; i < 8; ++i) high = (high << 8) | ip[i];
    for (std::size_t i = 8; i < 16; ++i) low = (low << 8) | ip[i];
    return Search(0, table_.size(), high, low);
  }
  return REGION_INVALID;
}

base::Result<RangePairs> Index::Query(const base::ContextPtr&, const iptools::IPNet&) const {
  return base::Fail(base::Error("not implemented: use QueryIP instead"));
}

base::Result<std::shared_ptr<const wendrel::Queryable<iptools::IPNet, Region>>> RangeIndexer::Index(
    const base::ContextPtr&, const RangePairs& pairs) {
  // The qualifier is needed because inside this class the plain name Index means the method.
  return std::make_shared<const halvaneip::Index>(pairs);
}

}  // namespace host::locality::halvaneip
