// The default credentials of a user whose folders are named outside ASCII, as a workstation's
// user folder may be (C:\Users\José, C:\Users\山田): a program started with APPDATA, the
// credentials variable and TMP below such a folder finds its credentials file and reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/testutil/child.h"
#include "base/testutil/temp_dir.h"

namespace cloud::auth::internal::credsfile {
namespace {

namespace fs = std::filesystem;

fs::path FromUtf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
  out.close();
  ASSERT_TRUE(out) << "writing " << Utf8(path);
}

// A credentials document told apart by its refresh token.
std::string DocumentOf(std::string_view who) {
  return R"({"type": "authorized_user", "client_id": "cid", "client_secret": "cs", "refresh_token": ")" +
         std::string(who) + "\"}";
}

TEST(CredentialsUnderNamesTest, TheFileBelowAFolderNamedOutsideAsciiIsFoundAndRead) {
  const base::testutil::TempDir dir("names");
  const std::vector<std::string> managed = {"APPDATA", "HALVANE_APPLICATION_CREDENTIALS", "TMP", "TEMP",
                                            "HVRK_METADATA_HOST"};
  for (const char* name : {"José", "山田", "𝄞", "Zoë 山田 𝄞"}) {
    for (const bool from_variable : {false, true}) {
      SCOPED_TRACE(std::string(name) + (from_variable ? ": the credentials variable" : ": the well-known file"));
      const fs::path user = dir.path() / FromUtf8(name);
      const fs::path roaming = user / "AppData" / "Roaming";
      const fs::path temp = user / "AppData" / "Local" / "Temp";
      fs::create_directories(roaming);
      fs::create_directories(temp);
      const std::string document = DocumentOf(std::string(name) + (from_variable ? " variable" : " well-known"));
      // The metadata server is named, on a loopback port no one serves, so that a program that
      // finds no file answers at once and probes nothing.
      std::vector<std::string> env = {"APPDATA=" + Utf8(roaming), "TMP=" + Utf8(temp), "TEMP=" + Utf8(temp),
                                      "HVRK_METADATA_HOST=127.0.0.1:1"};
      const fs::path well_known = roaming / "halvcloud" / "application_default_credentials.json";
      fs::remove(well_known);
      if (from_variable) {
        const fs::path file = user / FromUtf8(std::string(name) + " keys") / FromUtf8(std::string(name) + ".json");
        WriteFile(file, document);
        env.push_back("HALVANE_APPLICATION_CREDENTIALS=" + Utf8(file));
      } else {
        WriteFile(well_known, document);
      }
      const base::testutil::ChildRun run =
          base::testutil::RunChild({base::testutil::BuiltProgram("default_credentials")}, env, managed);
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(run.out, document);
    }
  }
}

}  // namespace
}  // namespace cloud::auth::internal::credsfile
