// Finding the signer program in the certificate configuration.
#include "cloud/auth/certsigner/util/util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testutil/temp_dir.h"
#include "cloud/platform/process/process.h"
#include "cloud/testing/scoped_env.h"

namespace cloud::auth::certsigner::util {
namespace {

using cloud::testing::ScopedEnv;

// Matching is purely textual and ignores path and word boundaries. With home "/h",
// "/opt/$HOME/x~y/$HOMEz" becomes "/opt//h/x/hy//hz": the tilde inside "x~y" is replaced, and the
// "z" after the variable stays. An empty home simply removes the marker, and the incomplete "$HOM"
// is left as it is.
TEST(ExpandHome, ReplacesEveryTildeAndHomeVariableOnce) {
  const struct {
    const char* path;
    const char* home;
    const char* want;
  } cases[] = {
      {"~/bin/signer", "/home/u", "/home/u/bin/signer"},
      {"$HOME/bin/signer", "/home/u", "/home/u/bin/signer"},
      {"/opt/$HOME/x~y/$HOMEz", "/h", "/opt//h/x/hy//hz"},
      {"/usr/bin/signer", "/h", "/usr/bin/signer"},
      {"$HOM/~", "", "$HOM/"},
      // What the home holds is not expanded again.
      {"~/a", "/h/$HOME~", "/h/$HOME~/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandHome(c.path, c.home), c.want) << c.path;
}

class LoadSignerBinaryPathTest : public ::testing::Test {
 protected:
  // Each call overwrites the same file, so a test can loop over several texts. The temporary
  // stream is destroyed at the end of its statement, which flushes the text before the path is
  // returned.
  std::string Config(const std::string& text) {
    const std::string path = (dir_.path() / "certificate_config.json").string();
    std::ofstream(path) << text;
    return path;
  }
  base::testutil::TempDir dir_;
};

// A missing file and a missing, null or empty "ecp" all give the same error, so a caller can tell
// "no signer configured" from a broken configuration.
TEST_F(LoadSignerBinaryPathTest, ConfigurationsWithoutASigner) {
  EXPECT_TRUE(base::Is(LoadSignerBinaryPath((dir_.path() / "missing.json").string()).error(), kErrSignerConfigUnavailable));
  for (const char* text : {"{}", R"({"libs": null})", R"({"libs": {}})", R"({"libs": {"ecp": ""}})",
                           R"({"cert_configs": {"windows_store": {}}, "libs": {"ecp": null}})"}) {
    auto got = LoadSignerBinaryPath(Config(text));
    ASSERT_FALSE(got) << text;
    EXPECT_TRUE(base::Is(got.error(), kErrSignerConfigUnavailable)) << text << ": " << got.error().message();
  }
}

TEST_F(LoadSignerBinaryPathTest, BrokenConfigurationsGiveTheirOwnError) {
  // The second text names a usable signer, yet what follows the JSON value makes the whole file
  // invalid.
  for (const char* text : {"not json", R"({"libs": {"ecp": "/x"}} trailing)", R"({"libs": {"ecp": 5}})", "[1]"}) {
    auto got = LoadSignerBinaryPath(Config(text));
    ASSERT_FALSE(got) << text;
    EXPECT_FALSE(base::Is(got.error(), kErrSignerConfigUnavailable)) << text;
  }
  // A folder where the file should be: the read error, not "unavailable".
  auto folder = LoadSignerBinaryPath(dir_.path().string());
  ASSERT_FALSE(folder);
  EXPECT_FALSE(base::Is(folder.error(), kErrSignerConfigUnavailable)) << folder.error().message();
}

TEST_F(LoadSignerBinaryPathTest, ExpandsTheHome) {
  const std::string path = Config(R"({"libs": {"ecp": "~/bin/$HOME/signer"}, "other": 1})");
  {
    // The inner scope ends this setting of HOME before the variable is unset for the second half.
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(LoadSignerBinaryPath(path).value(), "/home/someone/bin//home/someone/signer");
  }
  // Without HOME, the account's own home folder.
  ScopedEnv home("HOME", std::nullopt);
  const std::string account = platform::process::CurrentUserHomeDir().value();
  EXPECT_EQ(LoadSignerBinaryPath(path).value(), account + "/bin/" + account + "/signer");
}

}  // namespace
}  // namespace cloud::auth::certsigner::util
