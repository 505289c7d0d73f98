/*
 * Takes the three replaceable checks of aclreg through one pattern: ask the default, install a
 * replacement, ask again, then go back to the default. The slots are process-wide, so a test that
 * left its replacement in place would change what later tests see. DependencyScopes is tested on
 * plain values.
 */
#include "rpc/observability/policy/aclreg/aclreg.h"

#include <gtest/gtest.h>

#include "rpc/observability/policy/aclreg/testing/label_acls.h"

namespace rpc::observability::policy::aclreg {
namespace {

TEST(LabelACL, TheDefaultRefusesEveryCheckUntilOneIsInstalled) {
  const debug::web::Request r;
  // The text is spelled out rather than taken from kNoLabelACLText, so that a change of the
  // constant fails here.
  EXPECT_EQ(LabelACL()->CheckAccess("alice", "debugging").message(), "no label-ACL implementation is installed");
  EXPECT_EQ(LabelACL()->CheckAccessHTTP(r, "admin").message(), "no label-ACL implementation is installed");
  {
    testing::ScopedLabelACL allow(testing::AllowAllLabelACL());
    EXPECT_TRUE(LabelACL()->CheckAccessHTTP(r, "admin").ok());
    // Null puts the refusing default back even inside the scope; at the closing brace `allow` then
    // restores the checker it found, which is the default too.
    SetLabelACL(nullptr);
    EXPECT_FALSE(LabelACL()->CheckAccessHTTP(r, "admin").ok());
  }
  EXPECT_FALSE(LabelACL()->CheckAccess("alice", "debugging").ok());
}

// Refuses a single service, so that asking with a blocked and an empty OutboundInfo shows the
// installed checker deciding by the call's facts.
class RefuseService final : public OutboundACLInterface {
 public:
  bool IsAllowed(const OutboundInfo& info) const override { return info.Service != "blocked.Service"; }
};

TEST(OutboundACL, TheDefaultAllowsEveryCallUntilOneIsInstalled) {
  OutboundInfo blocked;
  blocked.Service = "blocked.Service";
  EXPECT_TRUE(OutboundACL()->IsAllowed(blocked));
  SetOutboundACL(std::make_shared<RefuseService>());
  EXPECT_FALSE(OutboundACL()->IsAllowed(blocked));
  EXPECT_TRUE(OutboundACL()->IsAllowed(OutboundInfo{}));
  SetOutboundACL(nullptr);
  EXPECT_TRUE(OutboundACL()->IsAllowed(blocked));
}

TEST(OutboundACL, DependencyScopes) {
  EXPECT_FALSE(DependencyScopes().HasModels());
  const DependencyScopes scopes(std::map<std::string, std::string>{{"region", "europe"}});
  EXPECT_TRUE(scopes.HasModels());
  EXPECT_EQ(scopes.Instance("region").value_or("?"), "europe");
  EXPECT_FALSE(scopes.Instance("zone").has_value());
}

TEST(RateACLZ, ServesTheInstalledHandlerElseTheDefaultPage) {
  debug::web::BufferedResponse plain;
  RateACLZ(plain, debug::web::Request{});
  EXPECT_EQ(plain.header().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(plain.body().find("<title>/rateaclz</title>"), std::string::npos);
  EXPECT_NE(plain.body().find("RateACL checks fail open"), std::string::npos);

  SetRateACLZHandler([](debug::web::ResponseWriter& w, const debug::web::Request&) { (void)w.Write("limits"); });
  debug::web::BufferedResponse replaced;
  RateACLZ(replaced, debug::web::Request{});
  EXPECT_EQ(replaced.body(), "limits");
  SetRateACLZHandler(nullptr);
  debug::web::BufferedResponse again;
  RateACLZ(again, debug::web::Request{});
  // Compared with the page served at the start, since the handler in between wrote another body.
  EXPECT_EQ(again.body(), plain.body());
}

}  // namespace
}  // namespace rpc::observability::policy::aclreg
