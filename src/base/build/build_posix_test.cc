// The build stamps' checks against the system's own tools (date, readelf), which are POSIX's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/build/build.h"
#include "base/format.h"
#include "base/testutil/child.h"

namespace base {
namespace {

// Needs a build with the timestamp and build id stamped in; with the defaults "0" and "unknown"
// the first two checks fail.
TEST(BuildTest, StampedTimeInLosAngelesMatchesDate) {
  const build::Stamps& s = build::Settled();
  EXPECT_NE(s.timestamp, "0");
  EXPECT_EQ(s.build_id.size(), 36u);
  // The two fixed times fall in November and July, so both standard and daylight time are
  // compared.
  for (const std::string& ts : {s.timestamp, std::string("1700000000"), std::string("1689000000")}) {
    build::Stamps one = s;
    one.timestamp = ts;
    // %e pads the day with a blank, as FormatWithOffset does with %2u.
    const testutil::ChildRun date =
        testutil::RunChild({"date", "-d", "@" + ts, "+%b %e %Y %H:%M:%S %z"}, {"TZ=America/Los_Angeles"}, {"TZ"});
    EXPECT_EQ(build::TimePST(one) + "\n", date.out) << ts;
  }
}

TEST(BuildTest, LinkerBuildIdMatchesReadelf) {
  auto id = build::LinkerBuildID();
  ASSERT_TRUE(id.has_value()) << id.error().message();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string notes = testutil::RunChild({"readelf", "-n", self}).out;
  const std::size_t at = notes.find("Build ID: ");
  ASSERT_NE(at, std::string::npos) << notes;
  // "Build ID: " is 10 characters long; the id runs from there to the end of its line.
  const std::string want = notes.substr(at + 10, notes.find('\n', at) - at - 10);
  EXPECT_EQ(HexEncode(*id), want);
}

}  // namespace
}  // namespace base
