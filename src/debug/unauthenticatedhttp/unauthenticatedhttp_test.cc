/*
 * Checks the deployment's own private network, the exact messages for inconsistent ones, and the
 * options as they appear in this process and in a built tool's help. The network tests work on
 * values alone, while the option test calls Init and so changes process-wide state, leaving the
 * allowlist set. The help test starts a child process, which that state does not reach.
 */
#include "debug/unauthenticatedhttp/unauthenticatedhttp.h"

#include <gtest/gtest.h>

#include "base/flag/flag.h"
#include "base/testutil/child.h"
#include "host/deployment/deployment.h"

namespace debug::unauthenticatedhttp {
namespace {

TEST(UnauthenticatedHTTP, ThePrivateNetworkIsAUniqueLocal64HoldingTheLocalNode) {
  const host::deployment::Values& deployment = host::deployment::Get();
  base::Result<host::iptools::IPNet> network = CheckedPrivateNetwork(deployment);
  ASSERT_TRUE(network) << network.error().message();
  EXPECT_EQ(host::iptools::PrefixLength(network->mask), 64);
  // 0xfd is the first byte of locally assigned unique local addresses, fd00::/8.
  EXPECT_EQ(network->ip[0], 0xfd);
  // The network's first address, in the short form that a peer's address is written in.
  EXPECT_EQ(deployment.private_network, deployment.local_node_address + "/64");
}

TEST(UnauthenticatedHTTP, AnInconsistentPrivateNetworkIsRefused) {
  // The rows fail for different reasons: a differing fourth group, an IPv4 node, an IPv4 network
  // that does hold its node, and a network without a prefix length.
  const struct {
    std::string network;
    std::string node;
    std::string error;
  } cases[] = {
      {"fd00:1:2:3::/64", "fd00:1:2:4::", "the local node's address fd00:1:2:4:: is not in the private network fd00:1:2:3::/64"},
      {"fd00:1:2:3::/64", "10.0.0.1", "the local node's address 10.0.0.1 is not in the private network fd00:1:2:3::/64"},
      {"10.0.0.0/8", "10.0.0.1", "private network 10.0.0.0/8 is not IPv6"},
      {"fd00:1:2:3::", "fd00:1:2:3::", "invalid CIDR address: fd00:1:2:3::"},
  };
  for (const auto& c : cases) {
    // Starts from the real deployment, so only the two fields under test differ.
    host::deployment::Values v = host::deployment::Get();
    v.private_network = c.network;
    v.local_node_address = c.node;
    base::Result<host::iptools::IPNet> network = CheckedPrivateNetwork(v);
    // Must stop the test here, because the next line reads an error that a success does not have.
    ASSERT_FALSE(network) << c.network;
    EXPECT_EQ(network.error().message(), c.error);
  }
  host::deployment::Values v = host::deployment::Get();
  v.private_network = "fd00:1:2:3::/64";
  // Upper case, written-out zeros and a host part of 9 still match, because parsed bytes are
  // compared and not text.
  v.local_node_address = "FD00:1:2:3:0:0:0:9";
  EXPECT_TRUE(CheckedPrivateNetwork(v));
}

TEST(UnauthenticatedHTTP, InitDeclaresTheFiveOptions) {
  Init();
  for (const char* name : {"unauthenticated_http_allowlist", "unauthenticated_http_healthcheck_prefixes",
                           "unauthenticated_http_enforce_allowlist",
                           "unauthenticated_http_always_block_local_connections",
                           "unauthenticated_http_always_verify"}) {
    EXPECT_NE(base::flag::Lookup(name), nullptr) << name;
  }
  // Set returns an error that tests true on failure, so false means the value was accepted.
  ASSERT_FALSE(base::flag::Set("unauthenticated_http_allowlist", "/healthz,/statusz"));
  EXPECT_EQ(Get().allowlist->Load(), (base::flag::StringList{"/healthz", "/statusz"}));
  EXPECT_FALSE(Get().always_verify->Load());
  EXPECT_EQ(host::iptools::PrefixLength(Get().private_network.mask), 64);
}

TEST(UnauthenticatedHTTP, TheToolsFullHelpListsTheOptions) {
  base::testutil::ChildRun help = base::testutil::RunChild({base::testutil::BuiltProgram("ferrovault-attest"), "-helpfull"});
  // Joins both streams, so the test does not depend on which one the help is printed to.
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
