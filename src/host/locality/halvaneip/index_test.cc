/*
 * Checks the boundary table against the slow containment search, which is simple enough to serve
 * as the reference. The comparison concentrates on boundaries and their neighbours, where an error
 * of one would show, and adds random addresses; it runs over the built-in ranges and over
 * generated ones. Further tests fix known regions, odd address lengths and the top of the address
 * space.
 */
#include "host/locality/halvaneip/index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/os/socket.h"
#include "host/locality/halvaneip/loader.h"

namespace host::locality::halvaneip {
namespace {

base::Bytes IndexTestAddress(std::string_view text) {
  auto ip = iptools::ParseIP(text);
  EXPECT_TRUE(ip.has_value()) << text;
  return ip.value_or(base::Bytes());
}

RangePairs IndexTestPairs(std::initializer_list<std::pair<const char*, Region>> list) {
  RangePairs pairs;
  for (const auto& [cidr, region] : list) {
    auto net = iptools::ParseCIDR(cidr);
    EXPECT_TRUE(net.has_value()) << cidr;
    if (net) pairs.push_back({std::move(*net), region});
  }
  return pairs;
}

// Writes both halves in network byte order, the inverse of how the index reads a 16-byte address:
// i counts from the least significant byte, so it fills each half from its end.
base::Bytes FromHalves(std::uint64_t high, std::uint64_t low) {
  base::Bytes ip(16);
  for (int i = 0; i < 8; ++i) {
    ip[static_cast<std::size_t>(7 - i)] = static_cast<std::uint8_t>(high >> (8 * i));
    ip[static_cast<std::size_t>(15 - i)] = static_cast<std::uint8_t>(low >> (8 * i));
  }
  return ip;
}

// Every boundary of the index and the addresses either side of it, and random addresses (IPv6,
// and IPv4 in both forms): the index answers as the slow containment search does.
void ExpectIndexAgreesWithLookupSlow(const RangePairs& pairs, std::mt19937_64& rng) {
  const Index index(pairs);
  auto check = [&](const base::Bytes& ip) {
    // A fatal assertion inside a lambda leaves only the lambda, so the loops go on and report
    // further mismatches.
    ASSERT_EQ(index.QueryIP(ip), LookupSlow(pairs, ip)) << ::testing::PrintToString(ip);
  };
  for (const Index::NetRange& r : index.table()) {
    const unsigned __int128 at = (static_cast<unsigned __int128>(r.base1) << 64) | r.base2;
    // Unsigned arithmetic wraps, so the neighbour below address zero is the highest address, and
    // the top of the space is tested with each table.
    for (unsigned __int128 a : {at - 1, at, at + 1}) {
      const base::Bytes ip = FromHalves(static_cast<std::uint64_t>(a >> 64), static_cast<std::uint64_t>(a));
      check(ip);
      // A boundary in the IPv4-mapped block is also asked for in 4-byte form, because that form
      // searches only part of the table, between limits of its own.
      if (r.base1 == 0 && (r.base2 >> 32) == 0xffff) check(base::Bytes(ip.begin() + 12, ip.end()));
    }
  }
  for (int i = 0; i < 300; ++i) {
    check(FromHalves(rng(), rng()));
    base::Bytes v4(4);
    for (auto& b : v4) b = static_cast<std::uint8_t>(rng());
    check(v4);
    check(FromHalves(0, 0x0000ffff00000000ull | (rng() & 0xffffffffull)));
  }
}

TEST(HalvaneipIndexTest, AgreesWithTheSlowSearchOverTheBuiltInRanges) {
  // A fixed seed repeats the same addresses on each run, so a failure can be reproduced.
  std::mt19937_64 rng(1);
  ExpectIndexAgreesWithLookupSlow(BuiltinPairs(), rng);
}

// Random nested and overlapping networks, some of them with equal masks, around a few base
// addresses, with the whole space and the top of it among them.
TEST(HalvaneipIndexTest, AgreesWithTheSlowSearchOverRandomRanges) {
  std::mt19937_64 rng(2);
  const char* bases[] = {"10.0.0.0", "172.16.0.0", "0.0.0.0", "255.255.255.255", "2001:db8::", "::",
                         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "::ffff:0:0", "fe80::"};
  for (int round = 0; round < 60; ++round) {
    RangePairs pairs;
    const int count = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) {
      base::Bytes ip = IndexTestAddress(bases[rng() % std::size(bases)]);
      // Only the latter half of the bytes may change. The networks thus keep common prefixes and
      // often nest or coincide, which fully random addresses would seldom do.
      for (std::size_t b = ip.size() / 2; b < ip.size(); ++b) {
        if (rng() % 2) ip[b] = static_cast<std::uint8_t>(rng());
      }
      // The extra one in the modulus lets the prefix run from 0, the whole space, to the full
      // length, a single address: 0 to 32 for four bytes.
      const std::string cidr = base::os::FormatIP(ip) + "/" + std::to_string(rng() % (8 * ip.size() + 1));
      auto net = iptools::ParseCIDR(cidr);
      ASSERT_TRUE(net.has_value()) << cidr;
      // Few region values and many similar networks make equal masks with different regions
      // likely, which tests that the first of them wins.
      pairs.push_back({std::move(*net), static_cast<Region>(rng() % 8)});
    }
    ExpectIndexAgreesWithLookupSlow(pairs, rng);
  }
}

struct RegionCase {
  const char* address;
  Region region;
};

TEST(HalvaneipIndexTest, RegionsOfTheBuiltInRanges) {
  const Index index(BuiltinPairs());
  const RegionCase cases[] = {
      {"127.0.0.1", REGION_LOOPBACK},       {"::1", REGION_LOOPBACK},
      {"192.0.2.1", REGION_UNKNOWN},        {"10.1.2.3", REGION_PRODUCTION},
      {"::ffff:10.1.2.3", REGION_PRODUCTION}, {"192.168.0.1", REGION_CORP},
      // 172.20.0.0/15 inside 172.16.0.0/12, and the address right after it.
      {"172.20.0.0", REGION_PRODUCTION},    {"172.21.255.255", REGION_PRODUCTION},
      {"172.22.0.0", REGION_CORP},          {"172.19.255.255", REGION_CORP},
      {"172.24.32.1", REGION_ISLAND},       {"203.0.113.200", REGION_OUTPOST},
      {"2001:db8:c000::1", REGION_V6_CORP_OR_GUEST},
  };
  for (const RegionCase& c : cases) EXPECT_EQ(index.QueryIP(IndexTestAddress(c.address)), c.region) << c.address;
}

TEST(HalvaneipIndexTest, AddressesOfOtherLengthsAreInvalid) {
  const Index index(BuiltinPairs());
  // The sizes include zero and those just beside 4 and 16, so a length test that accepted a near
  // miss would be caught.
  for (std::size_t size : {0, 3, 5, 15, 17}) EXPECT_EQ(index.QueryIP(base::Bytes(size, 10)), REGION_INVALID) << size;
}

TEST(HalvaneipIndexTest, ARangeAtTheTopOfTheSpaceAddsNoBoundaryAfterIt) {
  const Index index(IndexTestPairs({{"ffff::/16", REGION_PRODUCTION}, {"10.0.0.0/8", REGION_CORP}}));
  ASSERT_EQ(index.table().size(), 4u);  // 0, 10.0.0.0, 11.0.0.0 and ffff::
  EXPECT_EQ(index.table().back().base1, 0xffff000000000000ull);
  EXPECT_EQ(index.table().back().region, REGION_PRODUCTION);
  // The last table entry has no successor, so its region must reach to the very end of the space.
  EXPECT_EQ(index.QueryIP(IndexTestAddress("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")), REGION_PRODUCTION);
  // The boundary after the /8 ends its region: the first address beyond it is unknown again.
  EXPECT_EQ(index.QueryIP(IndexTestAddress("11.0.0.0")), REGION_UNKNOWN);
}

TEST(HalvaneipIndexTest, QueryByNetworkIsNotImplemented) {
  const Index index(BuiltinPairs());
  auto got = index.Query(base::Background(), iptools::ParseCIDR("10.0.0.0/8").value());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "not implemented: use QueryIP instead");
}

}  // namespace
}  // namespace host::locality::halvaneip
