/*
 * Drives SetUpLibrary with a loader that logs its calls and can fail at one chosen step, so the
 * binding order, the status and the error text are checked without touching real libraries.
 */
#include "attestation/platform.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace attestation {
namespace {

// Records every call and fails the one named in `fail_at`.
class FakeLoader : public LibraryLoader {
 public:
  explicit FakeLoader(std::string fail_at = "") : fail_at_(std::move(fail_at)) {}
  base::Error Load(std::string_view library) override { return Call(std::string(library)); }
  base::Error Find(std::string_view library, std::string_view procedure) override {
    return Call(std::string(library) + "!" + std::string(procedure));
  }
  std::vector<std::string> calls;

 private:
  // Logs before judging, so a failing call is also the last entry in `calls`. Loads appear as the
  // library name and finds as library!procedure, and `fail_at` has to use the same form.
  base::Error Call(std::string what) {
    calls.push_back(what);
    return what == fail_at_ ? base::Error("The specified module could not be found.") : base::Error();
  }
  std::string fail_at_;
};

TEST(PlatformTest, BindsInOrder) {
  FakeLoader loader;
  std::ostringstream err;
  EXPECT_EQ(SetUpLibrary(&loader, err), 0);
  EXPECT_EQ(err.str(), "");
  // The whole sequence is compared, so adding, dropping or moving a row of the binding table needs
  // the same change here.
  const std::vector<std::string> want = {
      "ncrypt.dll",  "ncrypt.dll!NCryptOpenStorageProvider", "ncrypt.dll!NCryptFreeObject",
      "ncrypt.dll!NCryptGetProperty", "ncrypt.dll!NCryptSetProperty", "ncrypt.dll!NCryptOpenKey",
      "ncrypt.dll!NCryptCreatePersistedKey", "ncrypt.dll!NCryptFinalizeKey",
      "ncrypt.dll!NCryptDeleteKey", "crypt32.dll", "crypt32.dll!CertEnumCertificatesInStore",
      "crypt32.dll!CertCloseStore", "ncrypt.dll!NCryptExportKey", "ncrypt.dll!NCryptSignHash"};
  EXPECT_EQ(loader.calls, want);
}

TEST(PlatformTest, FailuresGiveStatusTwoAndTheLoadersText) {
  struct Case {
    std::string fail_at;
    std::string want;
  };
  // The cases fail the very first step, the load of crypt32.dll after nine successful calls, and
  // the last step.
  const Case cases[] = {
      {"ncrypt.dll", "Failed to load ncrypt.dll: The specified module could not be found.\n"},
      {"crypt32.dll", "Failed to load crypt32.dll: The specified module could not be found.\n"},
      {"ncrypt.dll!NCryptSignHash",
       "Failed to find NCryptSignHash procedure in ncrypt.dll: The specified module could not be found.\n"},
  };
  for (const Case& c : cases) {
    FakeLoader loader(c.fail_at);
    std::ostringstream err;
    EXPECT_EQ(SetUpLibrary(&loader, err), 2) << c.fail_at;
    EXPECT_EQ(err.str(), c.want);
    // The failing call being the last one logged shows that the binding stopped there.
    EXPECT_EQ(loader.calls.back(), c.fail_at);
  }
}

TEST(PlatformTest, NothingIsBoundWithoutALoader) {
  std::ostringstream err;
  EXPECT_EQ(SetUpLibrary(nullptr, err), 0);
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace attestation
