#include "rpc/conn/privacy_boost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/os/socket.h"

namespace rpc {
namespace {

// The 16-byte form of an address text (IPv4 mapped).
host::localip::IP16 BoostTestIP(const std::string& text) {
  host::localip::IP16 ip{};
  if (const auto v4 = base::os::ParseIPv4(text.c_str())) {
    ip[10] = ip[11] = 0xff;
    std::memcpy(ip.data() + 12, v4->data(), 4);
  } else {
    const auto v6 = base::os::ParseIPv6(text.c_str());
    EXPECT_TRUE(v6) << text;
    if (v6) std::memcpy(ip.data(), v6->data(), 16);
  }
  return ip;
}

TEST(PrivacyBoostTest, OnlyACorporateFirstAddressAsksForTheBoost) {
  const struct {
    std::vector<std::string> addresses;
    bool boost;
  } cases[] = {
      {{}, false},                              // no address: an empty one, in no region
      {{"192.168.1.5"}, true},                  // corporate
      {{"10.1.2.3"}, false},                    // production
      {{"192.168.1.5", "10.1.2.3"}, true},      // the first decides
      {{"10.1.2.3", "192.168.1.5"}, false},
      {{"2001:db8:a000::1"}, true},             // corporate, version 6
      {{"8.8.8.8"}, false},                     // outside the table
  };
  for (const auto& c : cases) {
    std::vector<host::localip::IP16> ips;
    for (const std::string& a : c.addresses) ips.push_back(BoostTestIP(a));
    EXPECT_EQ(FirstAddressIsCorporate(ips), c.boost) << (c.addresses.empty() ? "none" : c.addresses[0]);
  }
}

TEST(PrivacyBoostTest, AReplacedDecisionAnswersUntilItIsPutBack) {
  const PrivacyBoostDecision initial = SetPrivacyBoostDecision([](std::string_view ip) { return ip == "10.1.2.3"; });
  EXPECT_TRUE(DecidePrivacyBoost("10.1.2.3"));
  EXPECT_FALSE(DecidePrivacyBoost("10.1.2.4"));
  EXPECT_TRUE(SetPrivacyBoostDecision(initial)("10.1.2.3"));  // hands back the replaced one
}

}  // namespace
}  // namespace rpc
