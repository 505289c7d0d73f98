/*
 * Checks the on-VM decision from its text rules up to a real child process. The first tests feed
 * listings straight to ManufacturerFromListing and IsRunningOnHVRK. The OnVessraTest cases install
 * a Source through ResetForTesting, call OnVessra, and then look at both the answer and the log
 * lines that the fixture captured. Because the answer and the log writer are shared by the whole
 * process, each case resets the first and the fixture restores the second.
 */
#include "cloud/auth/internal/compute/compute.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/testutil/child.h"
#include "base/testutil/temp_dir.h"
#include "cloud/auth/internal/compute/testing/testing.h"
#include "cloud/platform/stdlog/stdlog.h"
#include "cloud/testing/scoped_env.h"

namespace cloud::auth::internal::compute {
namespace {

using cloud::testing::ScopedEnv;

// A PowerShell listing of Win32_BIOS as Windows prints it: CRLF line ends, so each line keeps
// its "\r" after the split at "\n".
constexpr std::string_view kListing =
    "\r\nSMBIOSBIOSVersion : 1.0\r\nManufacturer      : Halvane\r\nName              : Default System BIOS\r\n"
    "SerialNumber      : 0\r\n";

TEST(ComputeTest, ManufacturerLinesAndComparison) {
  struct Case {
    std::string_view listing;
    std::string_view os;
    bool on_vm;
  };
  // Each listing passes through both functions. "Manufacturer ::Halvane\n" loses its line end, is
  // cut at the first colon to "::Halvane", and then loses both colons, leaving "Halvane".
  const Case cases[] = {
      {kListing, "windows", true},
      {"Manufacturer : Halvane\r", "windows", true},
      {"Manufacturer : Halvane", "windows", true},
      {"Manufacturer ::Halvane\n", "windows", true},       // leading colons go
      {"Manufacturer : Halvane Vessra\r", "windows", false},  // blanks go, so this is "HalvaneVessra"
      {"Manufacturer : Halvane Vessra\r", "linux", true},
      {"Manufacturer : Halvane\r", "linux", true},
      {"Manufacturer : halvane", "linux", false},
      {"Manufacturer : Halvane Inc.", "linux", false},
      {"Manufacturer : Halvane", "darwin", false},
      // The first "Manufacturer" line decides, and only a line that begins with it counts.
      {"BIOSManufacturer : Halvane\nManufacturer : Other\nManufacturer : Halvane\n", "windows", false},
      // The value after the first colon is whole, colons inside it included.
      {"Manufacturer : Halvane: VM", "linux", false},
  };
  for (const Case& c : cases) {
    // The value still carries its leading blank and any "\r" here, so the comparison's own
    // trimming is tested too.
    auto got = ManufacturerFromListing(c.listing);
    ASSERT_TRUE(got.has_value()) << c.listing << ": " << got.error().message();
    EXPECT_EQ(IsRunningOnHVRK(*got, c.os), c.on_vm) << base::Quote(c.listing) << " on " << c.os;
  }
}

TEST(ComputeTest, ListingsWithoutAManufacturer) {
  // The empty text and "\n" both come down to one empty line. "Manufacturer Halvane" stops the
  // search for want of a colon, and the last listing fails because a blank precedes the word.
  for (std::string_view listing : {"", "\n", "Name : BIOS\r\nVersion : 1\r\n", "Manufacturer Halvane\n", " Manufacturer : Halvane"}) {
    auto got = ManufacturerFromListing(listing);
    ASSERT_FALSE(got.has_value()) << base::Quote(listing);
    EXPECT_EQ(got.error().message(), "cannot determine the machine's manufacturer");
  }
}

TEST(ComputeTest, PowerShellIsNamedByItsPathInTheSystemFolder) {
  const std::string want = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  EXPECT_EQ(PowerShellPath("C:\\Windows\\System32"), want);
  EXPECT_EQ(PowerShellPath("C:\\Windows\\System32\\"), want);
}

// Captures the standard logger's lines for the length of one test; the mutex is there because
// OnVessra may log from another thread.
class OnVessraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_writer_ = platform::stdlog::Default().SetWriter([this](std::string_view line) {
      std::lock_guard<std::mutex> l(mu_);
      lines_.emplace_back(line);
    });
  }
  void TearDown() override {
    // The writer captures this fixture, so it has to be replaced before the fixture is destroyed.
    // The reset then drops a source that may refer to the finished test's local variables.
    platform::stdlog::Default().SetWriter(previous_writer_);
    testing::ResetForTesting();
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
  }

  platform::stdlog::Writer previous_writer_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(OnVessraTest, AnUnreadableManufacturerIsLoggedAndCountsAsNotOnAVM) {
  testing::ResetForTesting(Source{"windows", [] { return ManufacturerFromListing("Name : BIOS\r\n"); }});
  EXPECT_FALSE(OnVessra());
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The message passed to Printf has no line end, so the "\n" expected here is the logger's;
  // whatever it writes ahead of the message is left open.
  EXPECT_TRUE(lines[0].ends_with(" Failed to read manufacturer, vmOnHVRK=false: cannot determine the machine's manufacturer\n"))
      << lines[0];
}

TEST_F(OnVessraTest, TheCheckRunsOnceUnderConcurrentCallers) {
  std::atomic<int> reads{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  testing::ResetForTesting(Source{"linux", [&]() -> base::Result<std::string> {
                                    ++reads;
                                    // Keeps the first read unfinished, and with it OnVessra's lock
                                    // held, until the test releases it.
                                    released.wait();
                                    return std::string("Halvane Vessra\n");
                                  }});
  std::vector<std::future<bool>> answers;
  // The async policy gives each call its own thread; a deferred call would not start until get(),
  // and the wait for the first read would never end.
  for (int i = 0; i < 8; ++i) answers.push_back(std::async(std::launch::async, [] { return OnVessra(); }));
  // Every caller is started before the one read may finish; none may read again.
  while (reads.load() == 0) std::this_thread::yield();
  release.set_value();
  for (auto& a : answers) EXPECT_TRUE(a.get());
  EXPECT_TRUE(OnVessra());
  // Nine calls were made, eight concurrent and one after them, yet the source was asked once.
  EXPECT_EQ(reads.load(), 1);
  EXPECT_TRUE(Lines().empty());
}

// The Windows source over the stand-in program (testdata/bios_listing.cc), which each case tells
// what to print through the environment that the source hands on.
TEST_F(OnVessraTest, TheListingOfTheProgramDecides) {
  // A real program is run here, so starting it, its exit status, the time limit and the parsing
  // are covered together.
  const std::string standin = base::testutil::BuiltProgram("compute_bios_listing");
  base::testutil::TempDir dir("compute_test");
  const struct {
    const char* mode;
    std::string program;
    base::Duration limit;
    bool on_vm;
    std::string logged;  // what the failure line says after "vmOnHVRK=false: "; "" for no line
  } cases[] = {
      {"halvane", standin, std::chrono::minutes(1), true, ""},
      {"vessra", standin, std::chrono::minutes(1), false, ""},
      {"other", standin, std::chrono::minutes(1), false, ""},
      {"nothing", standin, std::chrono::minutes(1), false, "cannot determine the machine's manufacturer"},
      {"fails", standin, std::chrono::minutes(1), false, "exit status 3"},
      {"slow", standin, std::chrono::milliseconds(300), false,
       base::Sprintf("%q did not end within its time limit: context deadline exceeded", standin)},
      {"halvane", dir.Path("powershell.exe"), std::chrono::minutes(1), false, "exec " + base::Quote(dir.Path("powershell.exe"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::Sprintf("%s from %s", c.mode, c.program));
    // Must be in place before OnVessra, not before ListingSource: the source copies the
    // environment when it is asked, not when it is made.
    ScopedEnv mode("COMPUTE_TEST_LISTING", c.mode);
    // Also forgets the previous case's answer; without this, the "vessra" case would get the true
    // kept from "halvane".
    testing::ResetForTesting(ListingSource(c.program, c.limit));
    // Captured lines pile up over the loop, so each case is judged by how many it adds: none for a
    // manufacturer that was read, one for a failure.
    const std::size_t lines_before = Lines().size();
    EXPECT_EQ(OnVessra(), c.on_vm);
    const std::vector<std::string> lines = Lines();
    if (c.logged.empty()) {
      EXPECT_EQ(lines.size(), lines_before);
      continue;
    }
    ASSERT_EQ(lines.size(), lines_before + 1);
    const std::string& line = lines.back();
    EXPECT_NE(line.find(" Failed to read manufacturer, vmOnHVRK=false: "), std::string::npos) << line;
    // Looked for anywhere in the line, as the error may carry more text around the expected part.
    EXPECT_NE(line.find(c.logged), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace cloud::auth::internal::compute
