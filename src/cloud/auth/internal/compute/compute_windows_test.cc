// The on-VM check on Windows runs the PowerShell of the system folder, whatever the working
// folder, PATH and SystemRoot hold.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/testutil/child.h"
#include "base/testutil/temp_dir.h"
#include "cloud/auth/internal/compute/compute.h"
#include "cloud/auth/internal/compute/testing/testing.h"
#include "cloud/platform/stdlog/stdlog.h"
#include "cloud/testing/scoped_env.h"

namespace cloud::auth::internal::compute {
namespace {

// Works in two halves: first the planted program is run on purpose to show that it would be
// believed, then the platform's own source is asked with every lure in place.
TEST(PlantedPowerShellTest, OneInTheWorkingFolderOnPathOrUnderSystemRootIsNotRun) {
  std::mutex mu;
  std::vector<std::string> logged;
  const platform::stdlog::Writer previous = platform::stdlog::Default().SetWriter([&](std::string_view line) {
    std::lock_guard<std::mutex> l(mu);
    logged.emplace_back(line);
  });
  base::testutil::TempDir dir("compute_windows_test");
  const std::string planted = dir.Path("powershell.exe");
  std::filesystem::copy_file(base::testutil::BuiltProgram("compute_bios_listing"), planted);
  // And where a SystemRoot (or windir) that the user set would lead.
  const std::filesystem::path root_folder = dir.path() / "System32" / "WindowsPowerShell" / "v1.0";
  std::filesystem::create_directories(root_folder);
  // Mirrors the path PowerShellPath builds, so a folder derived from SystemRoot plus "System32"
  // would lead to this copy.
  std::filesystem::copy_file(planted, root_folder / "powershell.exe");
  const std::string marker = dir.Path("ran");
  cloud::testing::ScopedEnv listing("COMPUTE_TEST_LISTING", "halvane");
  cloud::testing::ScopedEnv mark("COMPUTE_TEST_MARKER", marker);
  // Placed ahead of the old entries, so a search of PATH would meet the planted copy first.
  cloud::testing::ScopedEnv path("PATH", dir.path().string() + ";" + base::Getenv("PATH"));
  cloud::testing::ScopedEnv root("SystemRoot", dir.path().string());
  cloud::testing::ScopedEnv windir("windir", dir.path().string());

  // Run, the planted program would pass for the maker's VM.
  testing::ResetForTesting(ListingSource(planted, std::chrono::minutes(1)));
  ASSERT_TRUE(OnVessra());
  // remove returns true only if the file existed, so this proves the program ran and clears the
  // marker for the second half.
  ASSERT_TRUE(std::filesystem::remove(marker));

  const std::filesystem::path previous_folder = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // Drops the true kept from the first half and, with no source given, brings PlatformSource into
  // use.
  testing::ResetForTesting();
  const bool on_vm = OnVessra();
  std::filesystem::current_path(previous_folder);
  testing::ResetForTesting();
  // The writer refers to local variables of this test, so it must not outlive them.
  platform::stdlog::Default().SetWriter(previous);

  std::string lines;
  for (const std::string& line : logged) lines += line;
  // Presumes a test machine whose own BIOS does not name the maker; the marker check does not
  // depend on that.
  EXPECT_FALSE(on_vm) << lines;
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the planted powershell.exe ran; " << lines;
}

}  // namespace
}  // namespace cloud::auth::internal::compute
