/*
 * Exercises the proxy lists from parsing to the agreement check. The early tests feed text to a
 * bare ProxyInfo and query the resulting RoleSets; the later ones declare options on a local
 * FlagSet, look at the process-wide lists, and run CheckRPCProxyFlags over freshly built ACLs. The
 * check is called directly because ValidateRPCProxyFlags would end the process on a refusal. A
 * base::Error is true when it holds a failure, so ASSERT_FALSE around a parse means that it
 * succeeded.
 */
#include "rpc/proxy_optin/proxy_acl.h"

#include <gtest/gtest.h>

#include "base/testutil/log_capture.h"
#include "cloud/testing/scoped_env.h"
#include "host/deployment/deployment.h"

namespace rpc {
namespace {

TEST(ProxyACLTest, ListsParseIntoRoleSets) {
  ProxyInfo list;
  // The doubled semicolon makes an empty mapping, which is skipped and does not reappear in
  // String().
  ASSERT_FALSE(list.ParseList("p1:a,b;;*:*"));
  EXPECT_EQ(list.String(), "p1:a,b;*:*");
  ASSERT_NE(list.proxy("p1"), nullptr);
  EXPECT_TRUE(list.proxy("p1")->Match("a"));
  EXPECT_TRUE(list.proxy("p1")->Match("b"));
  EXPECT_FALSE(list.proxy("p1")->Match("c"));
  ASSERT_NE(list.any_proxy(), nullptr);
  EXPECT_TRUE(list.any_proxy()->any_role);
  EXPECT_EQ(list.proxy("p2"), nullptr);
  // ParseList alone leaves the mark unset; only Set makes it.
  EXPECT_FALSE(list.set_by_flag());

  // A proxy with nothing after its colon exists and matches nothing.
  ASSERT_FALSE(list.ParseList("p1:"));
  ASSERT_NE(list.proxy("p1"), nullptr);
  EXPECT_FALSE(list.proxy("p1")->Match(""));
  EXPECT_EQ(list.any_proxy(), nullptr);

  // Parsing an empty text succeeds and wipes the list, so p1 from the previous parse is gone.
  ASSERT_FALSE(list.ParseList(""));
  EXPECT_EQ(list.String(), "");
  EXPECT_EQ(list.proxy("p1"), nullptr);
}

TEST(ProxyACLTest, BadMappingsStopTheParse) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"p1", "bad mapping p1"},
      {"p1:a:b", "bad mapping p1:a:b"},
      {"p0:x;p1;p2:y", "bad mapping p1"},
  };
  // In the third case p0:x is read before p1 fails, yet String() is empty, since the text is
  // stored only after a complete parse. The mark is set all the same.
  for (const auto& c : cases) {
    ProxyInfo list;
    EXPECT_EQ(list.Set(c.text).message(), c.error) << c.text;
    EXPECT_EQ(list.String(), "") << c.text;
    EXPECT_TRUE(list.set_by_flag());
  }
  ProxyInfo kept;
  ASSERT_TRUE(kept.ParseList("p0:x;p1;p2:y"));
  ASSERT_NE(kept.proxy("p0"), nullptr);  // pairs read before the bad mapping stay
  EXPECT_TRUE(kept.proxy("p0")->Match("x"));
  EXPECT_EQ(kept.proxy("p2"), nullptr);
}

TEST(ProxyACLTest, RolesWithAnAsterisk) {
  // Must exist before the parse, because the warnings are logged while roles are being added.
  base::testutil::LogCapture log;
  ProxyInfo list;
  ASSERT_FALSE(list.ParseList("p:front*,*-dev,a*b,*a*"));
  const RoleSet* roles = list.proxy("p");
  ASSERT_NE(roles, nullptr);
  // "front" and "-dev" show that a prefix or suffix matches on its own. "dev" lacks the hyphen and
  // "backfront" has the prefix in the wrong place. "ab", "axb" and "a" fail because a*b and *a*
  // were dropped, not stored as plain names.
  const struct {
    const char* role;
    bool match;
  } cases[] = {{"frontend", true}, {"front", true}, {"x-dev", true}, {"-dev", true}, {"dev", false},
               {"ab", false},      {"axb", false},  {"a", false},     {"backfront", false}};
  for (const auto& c : cases) EXPECT_EQ(roles->Match(c.role), c.match) << c.role;
  const auto lines = log.lines();
  // One warning per dropped role, in the order of the text; a bad role does not fail the parse.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("] Invalid proxied role: a*b. Asterisk can only appear at the beginning or the end."),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("] Invalid proxied role: *a*. Only a single asterisk is allowed."), std::string::npos)
      << lines[1];
}

TEST(ProxyACLTest, OptionsAreDeclaredInOrderWithTheirDefaults) {
  base::flag::FlagSet set("test", base::flag::ErrorHandling::kContinueOnError);
  ProxyACL acl;
  RegisterProxyFlag(set, acl, "x_proxy", "X proxies.", "*:untrusted-http-proxy", "", "test.init");
  for (const char* name : {"x_proxy_whitelist", "x_proxy_allowlist"}) {
    ASSERT_NE(set.Lookup(name), nullptr) << name;
  }
  // Defaults reach both names of the allow pair without marking either as set.
  EXPECT_EQ(acl.allowlist->String(), "*:untrusted-http-proxy");
  EXPECT_EQ(acl.whitelist->String(), "*:untrusted-http-proxy");
  EXPECT_EQ(acl.denylist->String(), "");
  EXPECT_FALSE(acl.allowlist->set_by_flag());
  EXPECT_NE(set.Lookup("x_proxy_blacklist")->usage.find("X proxies. blacklist. "), std::string::npos);
  // Setting the option by name changes the ACL's own list, which shows that the flag set and the
  // ACL share one ProxyInfo.
  ASSERT_FALSE(set.Set("x_proxy_denylist", "p:a"));
  EXPECT_TRUE(acl.denylist->set_by_flag());
  EXPECT_EQ(set.Set("x_proxy_allowlist", "nope").message(), "bad mapping nope");
}

// The expected text fixes the role groups and their order, so a change to
// host::ventroxgroups::RoleGroups has to be repeated here.
TEST(ProxyACLTest, TheCompanyListAllowsEachProxyRoleForAnyRole) {
  EXPECT_EQ(CompanyProxyACL().allowlist->String(),
            "ventrox-cloud-frontend:*;corp-rpc-auth-proxy:*;ventrox-high-availability:*");
  EXPECT_EQ(CompanyProxyACL().whitelist->String(), CompanyProxyACL().allowlist->String());
  // Compares addresses: the HTTP lists must point at the one company-wide object, not at an equal
  // copy.
  EXPECT_EQ(HTTPOverRPCProxyACL().merged_with, &CompanyProxyACL());
}

TEST(ProxyACLTest, OldAndNewNamesMustAgree) {
  // Takes the first entry of the comma-separated accounts. With a single account find() returns
  // npos, and substr then yields the whole string.
  const std::string exempt = host::deployment::Get().proxy_check_exempt_accounts.substr(
      0, host::deployment::Get().proxy_check_exempt_accounts.find(','));
  const struct {
    const char* allow;
    const char* white;
    const char* deny;
    const char* black;
    const char* handle;  // OSTREL_TASK_HANDLE, nullptr outside a cluster task
    bool disabled;
    const char* error;
  } cases[] = {
      {"p:a", "p:b", nullptr, nullptr, nullptr, false, ""},
      {"p:a", "p:b", nullptr, nullptr, "1.job.someone.42", false,
       "If both flags rpc_proxy_allowlist and rpc_proxy_whitelist are set, they cannot be set to different values."},
      {"p:a", "p:b", nullptr, nullptr, "1.job.someone.42", true, ""},
      {"*:*", "p:b", nullptr, nullptr, "1.job.someone.42", false, ""},
      {"p:a", "p:a", nullptr, nullptr, "1.job.someone.42", false, ""},
      {"p:a", nullptr, nullptr, nullptr, "1.job.someone.42", false, ""},
      {nullptr, nullptr, "p:a", "p:b", nullptr, false,
       "If both flags rpc_proxy_denylist and rpc_proxy_blacklist are set, they cannot be set to different values."},
      {nullptr, nullptr, "p:a", "p:b", nullptr, true, ""},
  };
  for (const auto& c : cases) {
    ProxyACL acl;
    const std::pair<const char*, ProxyInfo*> given[] = {{c.allow, acl.allowlist.get()},
                                                        {c.white, acl.whitelist.get()},
                                                        {c.deny, acl.denylist.get()},
                                                        {c.black, acl.blacklist.get()}};
    for (const auto& [text, list] : given) {
      // A null text leaves the list unmarked, which differs from setting it to "". Set is used
      // because the check ignores lists that no option has set.
      if (text != nullptr) {
        ASSERT_FALSE(list->Set(text));
      }
    }
    cloud::testing::ScopedEnv handle("OSTREL_TASK_HANDLE",
                                     c.handle ? std::optional<std::string>(c.handle) : std::nullopt);
    // An empty expected message stands for no error.
    EXPECT_EQ(CheckRPCProxyFlags(acl, c.disabled).message(), c.error)
        << (c.allow ? c.allow : "-") << " " << (c.handle ? c.handle : "-");
  }
  ProxyACL differing;
  ASSERT_FALSE(differing.allowlist->Set("p:a"));
  ASSERT_FALSE(differing.whitelist->Set("p:b"));
  // The account sits in the third part of the handle. The lists conflict just as in the failing
  // row for "someone", so only the exemption can make the check pass.
  cloud::testing::ScopedEnv handle("OSTREL_TASK_HANDLE", "1.job." + exempt + ".42");
  EXPECT_FALSE(CheckRPCProxyFlags(differing, false)) << exempt;
}

}  // namespace
}  // namespace rpc
