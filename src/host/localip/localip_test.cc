/*
 * Checks LocalIPCache against a fake system whose interface list is set by hand and a fake clock
 * that moves only when told to. Tests change the list between queries and then look at both the
 * addresses returned and the number of times the system was asked, which tells a cached answer
 * from a fresh one. The last test uses neither fake and looks at the machine's own addresses.
 */
#include "host/localip/localip.h"

#include <gtest/gtest.h>

#include "host/ipaddress/ipaddress.h"
#include "host/os/testing/fake_system.h"

namespace host::localip {
namespace {

std::vector<std::string> LocalIPTexts(const std::vector<IP16>& ips) {
  std::vector<std::string> out;
  for (const auto& ip : ips) out.push_back(ipaddress::ToString(ip));
  return out;
}

TEST(LocalIPTest, CachesForFiveMinutesWithoutLoopback) {
  os::testing::FakeSystem fake;
  // Only two entries may survive: both plain loopback addresses, the IPv4-mapped loopback and the
  // text that does not parse are all dropped, without failing the query.
  fake.interface_addrs = std::vector<std::string>{"127.0.0.1/8", "192.0.2.7/24", "::1/128", "fd00::7/64",
                                                  "::ffff:127.0.0.2/104", "not-an-address/3"};
  os::testing::ScopedSystem use(fake);
  auto clock = std::make_shared<base::FakeClock>();
  LocalIPCache cache(clock);
  const std::vector<std::string> first = {"192.0.2.7", "fd00::7"};
  EXPECT_EQ(LocalIPTexts(cache.LocalIPs()), first);
  fake.interface_addrs = std::vector<std::string>{"198.51.100.1/24"};
  // At exactly 300 seconds the cached list still answers, although the system's list has changed;
  // one nanosecond more makes it stale.
  clock->Advance(std::chrono::seconds(300));
  EXPECT_EQ(LocalIPTexts(cache.LocalIPs()), first);
  EXPECT_EQ(fake.InterfaceAddrsCalls(), 1);
  clock->Advance(std::chrono::nanoseconds(1));
  EXPECT_EQ(LocalIPTexts(cache.LocalIPs()), std::vector<std::string>{"198.51.100.1"});
  EXPECT_EQ(fake.InterfaceAddrsCalls(), 2);
}

// The clock never moves here, so the second call to the system comes from the empty result alone:
// a list left empty by the loopback filter is not kept for five minutes.
TEST(LocalIPTest, AnEmptyListIsAskedForAgain) {
  os::testing::FakeSystem fake;
  fake.interface_addrs = std::vector<std::string>{"127.0.0.1/8", "::1/128"};
  os::testing::ScopedSystem use(fake);
  LocalIPCache cache(std::make_shared<base::FakeClock>());
  EXPECT_TRUE(cache.LocalIPs().empty());
  EXPECT_TRUE(cache.LocalIPs().empty());
  EXPECT_EQ(fake.InterfaceAddrsCalls(), 2);
}

TEST(LocalIPTest, AFailedQueryWritesItsLineAndKeepsTheCache) {
  os::testing::FakeSystem fake;
  fake.interface_addrs = std::vector<std::string>{"192.0.2.7/24"};
  os::testing::ScopedSystem use(fake);
  auto clock = std::make_shared<base::FakeClock>();
  LocalIPCache cache(clock);
  // Fills the cache first, so that the empty answer below shows that a failed query does not hand
  // out the list still held.
  ASSERT_EQ(cache.LocalIPs().size(), 1u);
  clock->Advance(std::chrono::seconds(301));
  fake.interface_addrs = base::Fail(base::MakeSystemError(EMFILE));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(cache.LocalIPs().empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "error resolving local IPs: error retrieving local interfaces: " + base::MakeSystemError(EMFILE).message() +
                "\n");
  // The failure left the old list in place; it is still past its time, so the system is asked.
  fake.interface_addrs = std::vector<std::string>{"192.0.2.8/24"};
  EXPECT_EQ(LocalIPTexts(cache.LocalIPs()), std::vector<std::string>{"192.0.2.8"});
}

TEST(LocalIPTest, TheRealListHasNoLoopbackAddress) {
  for (const auto& ip : LocalIPs()) {
    const std::string text = ipaddress::ToString(ip);
    EXPECT_NE(text, "::1");
    EXPECT_FALSE(text.starts_with("127.")) << text;
  }
}

}  // namespace
}  // namespace host::localip
