// The well-known base on Windows: APPDATA alone, joined with backslashes.
#include "cloud/auth/internal/credsfile/credsfile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cloud/testing/scoped_env.h"

namespace cloud::auth::internal::credsfile {
namespace {

using ::cloud::testing::ScopedEnv;

TEST(WellKnownFile, UnderAPPDATAOnly) {
  const std::string roaming = "C:\\Users\\u\\AppData\\Roaming";
  const struct {
    const char* name;
    std::optional<std::string> appdata;
    std::string want;
  } cases[] = {
      {"APPDATA", roaming, roaming + "\\halvcloud\\application_default_credentials.json"},
      {"APPDATA with a final backslash", roaming + "\\", roaming + "\\halvcloud\\application_default_credentials.json"},
      // No relative "halvcloud\..." that would read from the working folder, and no ".config"
      // in the home, which is no Windows place.
      {"APPDATA empty", "", ""},
      {"APPDATA unset", std::nullopt, ""},
  };
  ScopedEnv home("HOME", "C:\\Users\\u");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv appdata("APPDATA", c.appdata);
    EXPECT_EQ(GetWellKnownFileName(), c.want);
  }
  ScopedEnv appdata("APPDATA", roaming);
  EXPECT_EQ(WellKnownFile("certificate_config.json"), roaming + "\\halvcloud\\certificate_config.json");
}

}  // namespace
}  // namespace cloud::auth::internal::credsfile
