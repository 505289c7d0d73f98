/*
 * Checks first how a corporate-or-guest answer is resolved from raw address bytes, then the
 * internal-address decision over an index and marker the test builds itself, and last the
 * process-wide index and marker. Marker reads go through host::os, so a FakeSystem decides what is
 * found at the fixed path. Its ScopedSystem has to be in force before a marker's first check,
 * because that answer is kept for the marker's lifetime.
 */
#include "host/netutil/halvaneip/halvaneip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testutil/temp_dir.h"
#include "host/os/testing/fake_system.h"

namespace host::netutil::halvaneip {
namespace {

namespace ranges = locality::halvaneip;

// An address that does not parse fails the test without stopping it; the caller goes on with empty
// bytes.
base::Bytes NetutilTestAddress(std::string_view text) {
  auto ip = iptools::ParseIP(text);
  EXPECT_TRUE(ip.has_value()) << text;
  return ip.value_or(base::Bytes());
}

// Byte 6 is the high byte of the fourth group, so "c000" there gives 0xc0. The rule needs both top
// bits: 0xbf masks to 0x80 and 0x40 stays 0x40, and neither equals 0xc0.
TEST(HalvaneipResolveTest, CorpOrGuestIsDecidedByByteSix) {
  struct Case {
    base::Bytes ip;
    Region want;
  } cases[] = {
      {NetutilTestAddress("2001:db8:c000:c000::1"), ranges::REGION_UNKNOWN},  // byte 6 = 0xc0
      {NetutilTestAddress("2001:db8:c000:ff00::1"), ranges::REGION_UNKNOWN},
      {NetutilTestAddress("2001:db8:c000:bf00::1"), ranges::REGION_CORP},  // only one of the two bits
      {NetutilTestAddress("2001:db8:c000:4000::1"), ranges::REGION_CORP},
      {NetutilTestAddress("2001:db8:c000::1"), ranges::REGION_CORP},
      {base::Bytes{1, 2, 3, 4, 5, 6, 0xff}, ranges::REGION_UNKNOWN},  // seven bytes are enough
      {base::Bytes{1, 2, 3, 4, 5, 6}, ranges::REGION_CORP},           // a short address
      {base::Bytes{0xff, 0xff, 0xff, 0xff}, ranges::REGION_CORP},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveCorpOrGuest(ranges::REGION_V6_CORP_OR_GUEST, c.ip), c.want) << ::testing::PrintToString(c.ip);
  }
  // A guest address makes the pass-through visible: if REGION_CORP were resolved as well, it would
  // come back as REGION_UNKNOWN.
  const base::Bytes guest = NetutilTestAddress("2001:db8:c000:c000::1");
  for (Region other : {ranges::REGION_INVALID, ranges::REGION_LOOPBACK, ranges::REGION_PRODUCTION, ranges::REGION_CORP,
                       ranges::REGION_UNKNOWN, ranges::REGION_ISLAND, ranges::REGION_OUTPOST}) {
    EXPECT_EQ(ResolveCorpOrGuest(other, guest), other);
  }
}

// Mapping the path and creating the file are separate steps, so that a test can redirect the read
// while the file is still absent. `dir_` must stay declared before `index_`, whose initializer
// takes a path from it.
class HalvaneipPredicateTest : public ::testing::Test {
 protected:
  // A marker file in the test's folder, read through host/os at the marker's fixed path.
  void MapMarker() { system_.files[std::string(kOutpostMarkerPath)] = dir_.Path("machine"); }
  void CreateMarker() { std::ofstream(dir_.Path("machine")) << "outpost\n"; }

  base::testutil::TempDir dir_{"halvaneip_predicate"};
  host::os::testing::FakeSystem system_;
  // The built-in ranges (no ranges file).
  ranges::Queryable index_ = ranges::NewQueryable(base::Background(), dir_.Path("missing.pb"));
};

TEST_F(HalvaneipPredicateTest, InternalRegions) {
  host::os::testing::ScopedSystem use(system_);
  const OutpostMarker marker{std::string(kOutpostMarkerPath)};
  struct Case {
    const char* address;
    bool internal;
  } cases[] = {
      {"127.0.0.1", true},          {"::1", true},
      {"10.1.2.3", true},           {"::ffff:10.1.2.3", true},
      {"192.168.0.1", true},        {"172.24.32.1", true},  // island
      {"192.0.2.1", false},         {"8.8.8.8", false},
      {"2001:db8:c000::1", true},   // corporate or guest: corporate
      {"2001:db8:c000:c000::1", false},  // corporate or guest: guest
      {"203.0.113.200", false},     // an outpost, on a machine without the marker
  };
  for (const Case& c : cases) EXPECT_EQ(IsHalvaneIPWith(index_, marker, NetutilTestAddress(c.address)), c.internal) << c.address;
  // Five bytes are neither an IPv4 nor an IPv6 length; the answer must be a plain false.
  EXPECT_FALSE(IsHalvaneIPWith(index_, marker, base::Bytes(5, 10)));
}

TEST_F(HalvaneipPredicateTest, OutpostAddressesAreInternalWhereTheMarkerWasAtTheFirstCheck) {
  MapMarker();
  host::os::testing::ScopedSystem use(system_);
  const base::Bytes outpost = NetutilTestAddress("203.0.113.200");

  // The path is mapped but the file does not exist yet, so the first check finds nothing and fixes
  // false for this object.
  const OutpostMarker absent{std::string(kOutpostMarkerPath)};
  EXPECT_FALSE(IsHalvaneIPWith(index_, absent, outpost));
  CreateMarker();
  EXPECT_FALSE(IsHalvaneIPWith(index_, absent, outpost)) << "the first check is kept";

  // A new marker has its own once flag and looks again, now finding the file. Removing the file
  // afterwards does not change the answer.
  const OutpostMarker present{std::string(kOutpostMarkerPath)};
  EXPECT_TRUE(IsHalvaneIPWith(index_, present, outpost));
  std::filesystem::remove(dir_.Path("machine"));
  EXPECT_TRUE(IsHalvaneIPWith(index_, present, outpost)) << "the first check is kept";
}

TEST_F(HalvaneipPredicateTest, AnEmptyMarkerFileCounts) {
  MapMarker();
  // Opening and closing leaves a file of zero bytes, the case where a read limited to zero bytes
  // has nothing to exceed.
  std::ofstream(dir_.Path("machine")).close();
  host::os::testing::ScopedSystem use(system_);
  EXPECT_TRUE(OutpostMarker(std::string(kOutpostMarkerPath)).Exists());
}

// The process-wide index and marker: with no ranges file and no marker on this system.
TEST_F(HalvaneipPredicateTest, TheDefaultIndexAnswersFromTheBuiltInRanges) {
  // The empty file map keeps the machine's own marker file out of the result. The process-wide
  // marker is looked for once, at the outpost address in the last check, so the scope must be open
  // by then.
  host::os::testing::ScopedSystem use(system_);
  EXPECT_EQ(Lookup(NetutilTestAddress("127.0.0.1")), ranges::REGION_LOOPBACK);
  EXPECT_EQ(Lookup(NetutilTestAddress("192.0.2.1")), ranges::REGION_UNKNOWN);
  EXPECT_EQ(Lookup(NetutilTestAddress("2001:db8:c000:c000::1")), ranges::REGION_UNKNOWN);
  EXPECT_EQ(Lookup(NetutilTestAddress("2001:db8:c000::1")), ranges::REGION_CORP);
  EXPECT_TRUE(IsHalvaneIP(NetutilTestAddress("::1")));
  EXPECT_FALSE(IsHalvaneIP(NetutilTestAddress("192.0.2.1")));
  EXPECT_FALSE(IsHalvaneIP(NetutilTestAddress("203.0.113.200")));
}

}  // namespace
}  // namespace host::netutil::halvaneip
