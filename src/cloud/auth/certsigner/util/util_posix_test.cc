// The certificate configuration's default place on POSIX systems.
#include "cloud/auth/certsigner/util/util.h"

#include <gtest/gtest.h>

#include "cloud/testing/scoped_env.h"

namespace cloud::auth::certsigner::util {
namespace {

using cloud::testing::ScopedEnv;

// APPDATA is taken as the base even on POSIX when it is set; HOME, with .config below it, counts
// only once APPDATA is gone.
TEST(GetDefaultConfigFilePath, IsInTheWellKnownBase) {
  ScopedEnv appdata("APPDATA", "/users/u/AppData");
  EXPECT_EQ(GetDefaultConfigFilePath(), "/users/u/AppData/halvcloud/certificate_config.json");
  // The null value unsets APPDATA, which lets the second lookup reach HOME.
  ScopedEnv no_appdata("APPDATA", std::nullopt);
  ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(GetDefaultConfigFilePath(), "/home/u/.config/halvcloud/certificate_config.json");
}

}  // namespace
}  // namespace cloud::auth::certsigner::util
