#include "rpc/observability/policy/streamingventrox/streamingventrox.h"

#include <gtest/gtest.h>

#include "base/testutil/child.h"

namespace rpc::observability::policy::streamingventrox {
namespace {

// Python's ipaddress module decides, for each "text<TAB>written<TAB>ok" line, whether the text
// is a network in CIDR notation (host bits allowed; the length is required and a zone is not,
// where Python would take a bare address or a scoped one) and, when it is, whether what we wrote names that network (an
// IPv4-mapped IPv6 network of length 96 or more names its IPv4 network). It prints every line it
// disagrees with.
constexpr char kCIDROracle[] = R"(
import ipaddress, sys
for line in sys.stdin.read().splitlines():
    text, written, ok = line.split("\t")
    try:
        want = ipaddress.ip_network(text, strict=False)
    except ValueError:
        want = None
    if "/" not in text or "%" in text:
        want = None
    if want is None:
        if ok == "1":
            print("accepted", repr(text))
        continue
    if want.version == 6 and want.network_address.ipv4_mapped is not None and want.prefixlen >= 96:
        want = ipaddress.ip_network((want.network_address.ipv4_mapped, want.prefixlen - 96))
    if ok != "1":
        print("refused", repr(text))
    elif ipaddress.ip_network(written) != want:
        print("wrote", repr(written), "for", repr(text), "not", want)
)";

TEST(StreamingVentroxTest, NetworksAsPythonsIpaddressReadsThem) {
  const char* const texts[] = {
      "10.0.0.0/8",        "10.1.2.3/8",      "192.0.2.1/32",    "0.0.0.0/0",          "10.0.0.0/33",
      "10.0.0.0",          "10.0.0/8",        "010.0.0.0/8",     "10.0.0.0/-1",        "10.0.0.0/ 8",
      "2001:db8::/32",     "2001:db8::1/128", "2001:DB8:0:0:1::/64", "::/0",          "2001:db8::/129",
      "::ffff:10.1.2.3/104", "::ffff:10.1.2.3/120", "::ffff:0:0/96", "::ffff:10.0.0.0/80", "fe80::1%eth0/64",
      "1.2.3.4/", "/8", "", "x/8", "2001:db8:::/48",
  };
  std::string input;
  for (const char* text : texts) {
    CIDRListValue v;
    const base::Error err = v.Set(text);
    input += std::string(text) + "\t" + v.String() + "\t" + (err ? "0" : "1") + "\n";
    if (err) {
      EXPECT_EQ(err.message(), std::string("invalid CIDR address: ") + text);
    }
  }
  const auto run = base::testutil::RunChild({"/usr/bin/python3", "-c", kCIDROracle}, {}, {}, input);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "") << input;
}

TEST(StreamingVentroxTest, APieceThatIsNoNetworkStopsTheListAfterWhatCameBefore) {
  CIDRListValue v;
  EXPECT_EQ(v.Set("192.0.2.0/24,nonsense,198.51.100.0/24").message(), "invalid CIDR address: nonsense");
  EXPECT_EQ(v.String(), "192.0.2.0/24");
  EXPECT_FALSE(v.Set("10.9.8.7/8,2001:db8::1/32"));
  EXPECT_EQ(v.String(), "10.0.0.0/8,2001:db8::/32");
  EXPECT_TRUE(v.Set(""));
  EXPECT_EQ(v.String(), "");
  EXPECT_FALSE(v.Get().has_value());
}

TEST(StreamingVentroxTest, TheDefaultsAreElevenNetworksOfTheGivenShape) {
  Init();
  const auto nets = Trusted();
  const struct {
    std::size_t bytes;
    int length;
  } want[] = {{4, 22}, {4, 22}, {4, 21}, {4, 21}, {16, 48}, {4, 23}, {16, 60}, {16, 60}, {16, 60}, {16, 60}, {16, 60}};
  ASSERT_EQ(nets.size(), std::size(want));
  for (std::size_t i = 0; i < nets.size(); ++i) {
    EXPECT_EQ(nets[i].ip.size(), want[i].bytes) << i;
    EXPECT_EQ(host::iptools::PrefixLength(nets[i].mask), want[i].length) << i;
  }
}

}  // namespace
}  // namespace rpc::observability::policy::streamingventrox
