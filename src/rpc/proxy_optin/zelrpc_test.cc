/*
 * Checks the ZelRPC opt-in from target syntax to server addresses. Target checks and list parsing
 * run through tables of texts and expected results. The rollout test sets environment variables
 * for a range of job names and works out each expected list with a percentile helper of its own.
 * Address expansion runs on a fake host, so it asks nothing of the real machine. The options test
 * declares on a local flag set, yet the targets it stores land in the process-wide list.
 */
#include "rpc/proxy_optin/zelrpc.h"

#include <gtest/gtest.h>

#include <map>

#include "base/fingerprint2011/fingerprint2011.h"
#include "cloud/testing/scoped_env.h"
#include "host/deployment/deployment.h"
#include "host/machinelocality/kinds.h"

namespace rpc {
namespace {

namespace loc = host::locality;

TEST(ZelRPCTest, TargetValidity) {
  const struct {
    const char* text;
    bool valid;
    bool with_not;
  } cases[] = {
      {"zirle:svc", true, false},      {"zirle:*", true, false},   {"zirle:svc*", true, false},
      {"zirle:a*b", false, false},     {"other:svc", false, false}, {"zirle:", false, false},
      {"zirle:a:b", false, false},     {"zirle", false, false},     {"!zirle:svc", false, true},
      {"!zirle:a*b", false, false},    {"!!zirle:svc", false, false}, {"", false, false},
  };
  // Each text goes through both checks. No row expects both to pass, since one check needs the
  // leading "!" that the other refuses.
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidHXRVTarget(c.text), c.valid) << c.text;
    EXPECT_EQ(IsValidHXRVTargetWithNotPrefix(c.text), c.with_not) << c.text;
  }
}

TEST(ZelRPCTest, TargetLists) {
  const struct {
    const char* text;
    const char* want;   // the list after Set
    const char* error;  // "" for none
  } cases[] = {
      {" zirle:svc , !zirle:other* ,KWEM-SCAFFOLDING-PILOT", "zirle:svc,!zirle:other*", ""},
      {"*,,NON_PROD_KWEM_YUX_PILOT", "*,NON_PROD_KWEM_YUX_PILOT", ""},
      {"", "", ""},
      {"*,!*", "", "all targets must be unique; found duplicate target \"!*\""},
      {"zirle:a,!zirle:a", "", "all targets must be unique; found duplicate target \"!zirle:a\""},
      {"zirle:a,zirle:a*b", "",
       "invalid target \"zirle:a*b\": must be 'zirle:service', optionally prefixed with '!', or a special token (*, "
       "!*, NON_PROD_KWEM_YUX_PILOT); wildcards are only allowed at the end of the service name"},
  };
  for (const auto& c : cases) {
    ZelRPCTargetListValue v;
    // Starts from a known list, so that a refused text can be seen to keep it and an accepted one,
    // even an empty one, to replace it.
    ASSERT_FALSE(v.Set("zirle:before"));
    EXPECT_EQ(v.Set(c.text).message(), c.error) << c.text;
    // When an error is expected, the earlier list must still be there; the want column counts only
    // for accepted texts.
    EXPECT_EQ(v.String(), *c.error ? "zirle:before" : c.want) << c.text;
  }
}

// The percentile of a job as the rollout reads it: the low 32 bits of the job name's
// fingerprint, signed, modulo 100, made non-negative.
int JobPercentile(const std::string& job) {
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(
      base::fingerprint2011::Hash(base::ByteView(reinterpret_cast<const std::uint8_t*>(job.data()), job.size()))));
  // Reaches the parser's result without a branch: a remainder of -30 becomes 70 and stays 70,
  // while 30 becomes 130 and then 30 again.
  return ((low % 100) + 100) % 100;
}

TEST(ZelRPCTest, TheRolloutTakesTargetsByCellAndPercentile) {
  // In cell "xy" the first target depends on the percentile alone, the second fails its first cell
  // configuration and passes its second, and the third names another cell and is not taken.
  const std::string config = R"(
    target_configs { target: "zirle:half" cell_configs { cells: "*" percentage: 50 } }
    target_configs { target: "!zirle:here" cell_configs { cells: "xy" percentage: 0 } cell_configs { cells: "xy" percentage: 100 } }
    target_configs { target: "zirle:elsewhere" cell_configs { cells: "ab" percentage: 100 } }
  )";
  {
    // With no task handle, the parser is expected to see itself outside a cluster task and take
    // all three targets, whatever their cells and percentages. The block ends this override before
    // the loop sets handles of its own.
    cloud::testing::ScopedEnv handle("OSTREL_TASK_HANDLE", std::nullopt);
    auto outside = ParseHardcodedZelRPCConfig(config);
    ASSERT_TRUE(outside) << outside.error().message();
    EXPECT_EQ(*outside, (std::vector<std::string>{"zirle:half", "!zirle:here", "zirle:elsewhere"}));
  }
  // Declared outside the loop, so the cell stays "xy" for all the jobs while the handle changes on
  // each turn.
  cloud::testing::ScopedEnv cell("OSTREL_CELL", "xy");
  int below = 0, above = 0;
  for (const char* job : {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet"}) {
    // The job name is the second dotted part of the handle. The expectation holds only if the
    // parser reads back exactly that name, since JobPercentile hashes job alone.
    cloud::testing::ScopedEnv handle("OSTREL_TASK_HANDLE", std::string("0.") + job + ".user.1");
    auto inside = ParseHardcodedZelRPCConfig(config);
    ASSERT_TRUE(inside) << inside.error().message();
    // Mirrors the strict comparison in the parser: percentile 49 takes "zirle:half" and 50 does
    // not.
    const bool half = JobPercentile(job) < 50;
    (half ? below : above)++;
    std::vector<std::string> want;
    if (half) want.push_back("zirle:half");
    want.push_back("!zirle:here");
    EXPECT_EQ(*inside, want) << job << " " << JobPercentile(job);
  }
  // Makes sure the job names fall on both sides of 50; otherwise one outcome of the percentage
  // check would go untested.
  EXPECT_GT(below, 0);
  EXPECT_GT(above, 0);
}

TEST(ZelRPCTest, RolloutErrors) {
  // The unknown field is on the first line, so the position in the message must begin with "1:".
  // The column is left open.
  auto bad_text = ParseHardcodedZelRPCConfig("target_configs { nonsense: 1 }");
  ASSERT_FALSE(bad_text);
  EXPECT_TRUE(bad_text.error().message().starts_with("failed to parse hardcoded ZelRPC config: 1:"))
      << bad_text.error().message();
  EXPECT_TRUE(bad_text.error().cause()) << "the parser's error is kept";
  // Has no cell configuration and needs none: the target is refused before cells are looked at, so
  // the result does not depend on the task's environment.
  auto bad_target = ParseHardcodedZelRPCConfig(R"(target_configs { target: "zirle:a*b" })");
  ASSERT_FALSE(bad_target);
  EXPECT_EQ(bad_target.error().message(),
            "invalid target \"zirle:a*b\": each target must be a valid HXRV target following the format "
            "'zirle:service' or '!zirle:service'; wildcards are only allowed at the end of the service name");
  // Also shows that the built-in rollout parses, because a failure there would end the test
  // process.
  EXPECT_TRUE(HardcodedZelRPCTargets().empty());
  EXPECT_TRUE(ZelRPCEnabledInEdgeClusters());
}

// A host environment of the test's own: a host name, its kind and its localities.
struct FakeEdgeHost {
  std::string name;
  loc::Host::Kind kind = loc::Host::PROD;
  std::map<loc::LocalityKind, std::string> localities;

  // The lambdas capture this, so the host must outlive the lookups it returns. The tests keep each
  // host in a named local for that reason.
  EdgeHostLookups Lookups() const {
    return EdgeHostLookups{
        .hostname = [this]() -> base::Result<std::string> { return name; },
        .classify = [this](std::string_view) { return kind; },
        .lookup = [this](std::string_view, loc::LocalityKind k) -> base::Result<host::machinelocality::ValuePtr> {
          // A locality not in the map is a key-not-found error, while one mapped to empty text is
          // found and empty. The expansion treats the two differently, and the tests use both.
          auto it = localities.find(k);
          if (it == localities.end()) return base::Fail(host::machinelocality::ErrKeyNotFound());
          auto value = std::make_shared<loc::Value>();
          value->set_stringval(it->second);
          return host::machinelocality::ValuePtr(value);
        },
    };
  }
};

TEST(ZelRPCTest, EdgeClusterServerAddresses) {
  const FakeEdgeHost edge{"abc12", loc::Host::PROD, {{loc::CLUSTER_PURPOSE, "edge_compute"}, {loc::CLUSTER, "xxedgea"}}};
  EXPECT_EQ(ExpandEdgeClusterXDSServerAddresses(edge.Lookups()).value_or("?"),
            "/mokad/local/loadbalancer/grpclb-prod/p2p_tressivar.xxedgea");
  // The cluster is found but empty, so the result is an empty string. The "?" fallback would show
  // up if it were an error instead.
  const FakeEdgeHost control{"abc12", loc::Host::PROD, {{loc::CLUSTER_PURPOSE, "network_control_services"}, {loc::CLUSTER, ""}}};
  EXPECT_EQ(ExpandEdgeClusterXDSServerAddresses(control.Lookups()).value_or("?"), "");
  // A purpose other than the two cluster ones leads to the node name, with one address for each of
  // the five built-in cells in their order.
  const FakeEdgeHost node{"abc12", loc::Host::PROD, {{loc::CLUSTER_PURPOSE, "serving"}, {loc::EDGE_NODE_NAME, "n7"}}};
  EXPECT_EQ(ExpandEdgeClusterXDSServerAddresses(node.Lookups()).value_or("?"),
            "/mokad/oregon/loadbalancer/grpclb-prod/p2p_tressivar.n7,/mokad/iowa/loadbalancer/grpclb-prod/"
            "p2p_tressivar.n7,/mokad/atlanta/loadbalancer/grpclb-prod/p2p_tressivar.n7,/mokad/europe/loadbalancer/"
            "grpclb-prod/p2p_tressivar.n7,/mokad/asia/loadbalancer/grpclb-prod/p2p_tressivar.n7");
  // With no localities set, a lookup made before the classification would give key-not-found
  // instead of this message.
  const FakeEdgeHost corp{"web.corp.example.com", loc::Host::CORP, {}};
  EXPECT_EQ(ExpandEdgeClusterXDSServerAddresses(corp.Lookups()).error().message(),
            "hostname \"web.corp.example.com\" is not in PROD");
  const FakeEdgeHost no_purpose{"abc12", loc::Host::PROD, {}};
  EXPECT_EQ(ExpandEdgeClusterXDSServerAddresses(no_purpose.Lookups()).error(), host::machinelocality::ErrKeyNotFound());
  // The purpose is found here, so the error can only come from the node name lookup.
  const FakeEdgeHost no_node{"abc12", loc::Host::PROD, {{loc::CLUSTER_PURPOSE, "serving"}}};
  EXPECT_EQ(ExpandEdgeClusterXDSServerAddresses(no_node.Lookups()).error(), host::machinelocality::ErrKeyNotFound());
}

TEST(ZelRPCTest, OptionsOnASetOfTheirOwn) {
  base::flag::FlagSet set("test", base::flag::ErrorHandling::kContinueOnError);
  DeclareZelRPCOptions(set);
  ASSERT_NE(set.Lookup("zelrpc_enabled_in_edge_clusters"), nullptr);
  EXPECT_EQ(set.Lookup("zelrpc_enabled_in_edge_clusters")->value->String(),
            host::deployment::Get().zelrpc_edge_clusters);
  // An error object tests false on success. The value goes to the shared list, which is how
  // ZelRPCTargets sees it, and it stays there after this test.
  ASSERT_FALSE(set.Set("zelrpc_targets", "zirle:a,!zirle:b*"));
  EXPECT_EQ(ZelRPCTargets(), (std::vector<std::string>{"zirle:a", "!zirle:b*"}));
  EXPECT_TRUE(set.Set("zelrpc_targets", "zirle:a,zirle:a"));
}

}  // namespace
}  // namespace rpc
