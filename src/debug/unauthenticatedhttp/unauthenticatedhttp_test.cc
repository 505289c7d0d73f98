#include "debug/unauthenticatedhttp/unauthenticatedhttp.h"

#include <gtest/gtest.h>

#include "base/flag/flag.h"
#include "base/testutil/child.h"
#include "host/deployment/deployment.h"

namespace debug::unauthenticatedhttp {
namespace {

TEST(IPv6Network, ParsesCIDRAndClearsHostBits) {
  base::Result<IPv6Network> n = ParseIPv6Network("fd00:1:2:3:4::1/64");
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(n->prefix_bits, 64);
  EXPECT_TRUE(n->Contains("fd00:1:2:3::"));
  EXPECT_TRUE(n->Contains("FD00:1:2:3:ffff:ffff:ffff:ffff"));
  EXPECT_FALSE(n->Contains("fd00:1:2:4::"));
  EXPECT_FALSE(n->Contains("not an address"));
  ASSERT_TRUE(ParseIPv6Network("fd00::/7"));
  EXPECT_TRUE(ParseIPv6Network("fd00::/7")->Contains("fc01::1"));
  EXPECT_TRUE(ParseIPv6Network("::/0")->Contains("2001:db8::1"));
  for (const char* bad : {"fd00::", "fd00::/", "fd00::/129", "fd00::/-1", "fd00::/064", "fd00::/6x", "10.0.0.0/8",
                          "fd00::1::2/64", "/64", ""}) {
    base::Result<IPv6Network> r = ParseIPv6Network(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), std::string("invalid CIDR address: ") + bad);
  }
}

TEST(UnauthenticatedHTTP, ThePrivateNetworkIsAUniqueLocal64HoldingTheLocalNode) {
  const host::deployment::Values& deployment = host::deployment::Get();
  base::Result<IPv6Network> network = ParseIPv6Network(deployment.private_network);
  ASSERT_TRUE(network) << network.error().message();
  EXPECT_EQ(network->prefix_bits, 64);
  EXPECT_TRUE(ParseIPv6Network("fd00::/8")->Contains(deployment.private_network.substr(0, deployment.private_network.find('/'))));
  EXPECT_TRUE(network->Contains(deployment.local_node_address));
  // The first address of the network, in the short form that a peer's address is written in.
  EXPECT_EQ(deployment.private_network, deployment.local_node_address + "/64");
}

TEST(UnauthenticatedHTTP, InitDeclaresTheFiveOptions) {
  Init();
  for (const char* name : {"unauthenticated_http_allowlist", "unauthenticated_http_healthcheck_prefixes",
                           "unauthenticated_http_enforce_allowlist",
                           "unauthenticated_http_always_block_local_connections",
                           "unauthenticated_http_always_verify"}) {
    EXPECT_NE(base::flag::Lookup(name), nullptr) << name;
  }
  ASSERT_FALSE(base::flag::Set("unauthenticated_http_allowlist", "/healthz,/statusz"));
  EXPECT_EQ(Get().allowlist->Load(), (base::flag::StringList{"/healthz", "/statusz"}));
  EXPECT_FALSE(Get().always_verify->Load());
  EXPECT_EQ(Get().private_network.prefix_bits, 64);
}

TEST(UnauthenticatedHTTP, TheToolsFullHelpListsTheOptions) {
  base::testutil::ChildRun help = base::testutil::RunChild({base::testutil::BuiltProgram("ferrovault-attest"), "-helpfull"});
  const std::string all = help.out + help.err;
  for (const char* text : {"-unauthenticated_http_allowlist", "Path prefixes to allowlist for unauthenticated HTTP",
                           "-unauthenticated_http_healthcheck_prefixes", "-unauthenticated_http_enforce_allowlist",
                           "-unauthenticated_http_always_block_local_connections",
                           "-unauthenticated_http_always_verify"}) {
    EXPECT_NE(all.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace debug::unauthenticatedhttp
