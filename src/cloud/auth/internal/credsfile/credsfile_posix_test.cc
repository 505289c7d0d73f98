// The well-known base on POSIX systems: APPDATA, else the ".config" folder of the home.
#include "cloud/auth/internal/credsfile/credsfile.h"

#include <gtest/gtest.h>

#include "cloud/platform/process/process.h"
#include "cloud/testing/scoped_env.h"

namespace cloud::auth::internal::credsfile {
namespace {

using ::cloud::testing::ScopedEnv;

TEST(WellKnownFile, BaseFolderRules) {
  struct Case {
    const char* name;
    std::string appdata, home, account;
    std::string want;
  };
  const Case cases[] = {
      {"APPDATA first", "/data/roaming", "/home/u", "/acct", "/data/roaming"},
      {"HOME without APPDATA", "", "/home/u", "/acct", "/home/u/.config"},
      {"HOME with a final slash", "", "/home/u/", "/acct", "/home/u/.config"},
      {"the account's home without HOME", "", "", "/acct", "/acct/.config"},
      {"neither", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool asked = false;
    EXPECT_EQ(WellKnownBaseFrom(c.appdata, c.home,
                                [&] {
                                  asked = true;
                                  return c.account;
                                }),
              c.want);
    EXPECT_EQ(asked, c.appdata.empty() && c.home.empty());
  }
}

TEST(WellKnownFile, FromTheEnvironment) {
  {
    ScopedEnv appdata("APPDATA", "/data/roaming");
    EXPECT_EQ(GetWellKnownFileName(), "/data/roaming/halvcloud/application_default_credentials.json");
    EXPECT_EQ(WellKnownFile("certificate_config.json"), "/data/roaming/halvcloud/certificate_config.json");
  }
  {
    ScopedEnv appdata("APPDATA", "");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(GetWellKnownFileName(), "/home/u/.config/halvcloud/application_default_credentials.json");
  }
  {
    ScopedEnv appdata("APPDATA", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    auto account = platform::process::CurrentUserHomeDir();
    ASSERT_TRUE(account.has_value());
    std::string dir = *account;
    if (!dir.ends_with('/')) dir += '/';
    EXPECT_EQ(GetWellKnownFileName(), dir + ".config/halvcloud/application_default_credentials.json");
  }
}

}  // namespace
}  // namespace cloud::auth::internal::credsfile
