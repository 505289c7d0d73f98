#include "host/locality/halvaneip/halvaneip.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/env.h"
#include "base/log/sink.h"
#include "base/testutil/child.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/temp_dir.h"
#include "base/testutil/writerless_fifo.h"
#include "base/timer/timer.h"
#include "host/deployment/deployment.h"
#include "host/locality/halvaneip/index.h"
#include "host/os/testing/fake_system.h"

namespace host::locality::halvaneip {
namespace {

using base::testutil::TempDir;

// The binary form of a text-format Ranges, as protoc encodes it.
std::string EncodeRangesText(const std::string& text) {
  // With --encode, protoc reads the text form on standard input and writes the binary form to
  // standard output, so the result is the raw output, which may hold zero bytes. The import root
  // must be the source directory for the proto's relative path to resolve.
  auto run = base::testutil::RunChild({"protoc", "--proto_path=" HALVANE_SOURCE_DIR "/src",
                                       "--encode=host.locality.halvaneip.Ranges", "host/locality/halvaneip/ranges.proto"},
                                      {}, {}, text);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

void WriteRangesFile(const std::string& path, const std::string& bytes) {
  // The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed and
  // the file closed before a caller builds an index from it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

base::Bytes HalvaneipTestAddress(std::string_view text) {
  auto ip = iptools::ParseIP(text);
  EXPECT_TRUE(ip.has_value()) << text;
  // A text that does not parse becomes an empty address after the failure is recorded; its length
  // of zero then makes QueryIP answer REGION_INVALID.
  return ip.value_or(base::Bytes());
}

class HalvaneipQueryableTest : public ::testing::Test {
 protected:
  Region RegionOf(const Queryable& q, std::string_view address) const {
    return q.QueryIP(ctx_, HalvaneipTestAddress(address));
  }
  // Moves the clock on by `d` and waits for the rebuild that a tick there starts.
  void Advance(const Queryable& q, base::Duration d) {
    // The order matters: advancing makes the tick due, waiting for idle timers lets its callback
    // run and start the rebuild, and only then is there a rebuild to wait for. Without the middle
    // step AwaitRebuild could return before the rebuild began, and the test would read the old
    // index.
    fake_->Advance(d);
    base::AwaitTimersIdle(*fake_);
    q.AwaitRebuild();
  }
  // Equal to the period of clock_, so one call brings exactly one tick.
  void AdvanceReload(const Queryable& q) { Advance(q, std::chrono::seconds(900)); }
  Queryable Make(const std::string& path) { return NewQueryable(ctx_, path, clock_); }

  TempDir dir_{"halvaneip_test"};
  base::ContextPtr ctx_ = base::Background();
  std::shared_ptr<base::FakeClock> fake_ = std::make_shared<base::FakeClock>();
  // Must stay below fake_: members are initialized in the order of declaration, and this one is
  // built from it.
  std::shared_ptr<slowclock::SlowClock> clock_ = slowclock::SlowClock::New(std::chrono::seconds(900), fake_);
};

TEST_F(HalvaneipQueryableTest, ARangesFileTakesThePlaceOfTheBuiltInRanges) {
  const std::string path = dir_.Path("halvaneip.pb");
  WriteRangesFile(path, EncodeRangesText(R"(
      ranges { cidr: "192.0.2.0/24" region: REGION_PRODUCTION }
      ranges { cidr: "192.0.2.128/25" }
      ranges { cidr: "2001:db8::/32" region: 42 }
  )"));
  base::testutil::LogCapture log;
  Queryable q = Make(path);
  EXPECT_EQ(RegionOf(q, "192.0.2.1"), REGION_PRODUCTION);
  EXPECT_EQ(RegionOf(q, "::ffff:192.0.2.1"), REGION_PRODUCTION);
  EXPECT_EQ(RegionOf(q, "192.0.2.200"), REGION_INVALID) << "a range without a region";
  EXPECT_EQ(RegionOf(q, "2001:db8::1"), static_cast<Region>(42)) << "an unknown region stays a number";
  EXPECT_EQ(RegionOf(q, "127.0.0.1"), REGION_UNKNOWN) << "the built-in ranges are not used";
  EXPECT_EQ(RegionOf(q, "10.1.2.3"), REGION_UNKNOWN);
  EXPECT_TRUE(log.lines().empty());
}

// The file is missing (not at the default path), undecodable, or has one bad network: the
// built-in ranges answer, and nothing is logged.
TEST_F(HalvaneipQueryableTest, AMissingOrBrokenFileFallsBackSilentlyToTheBuiltInRanges) {
  const std::string broken = dir_.Path("broken.pb"), bad_cidr = dir_.Path("bad_cidr.pb");
  WriteRangesFile(broken, "\x0a\xff\xff\xff");
  WriteRangesFile(bad_cidr, EncodeRangesText(R"(
      ranges { cidr: "192.0.2.0/24" region: REGION_PRODUCTION }
      ranges { cidr: "10.0.0.0/33" region: REGION_CORP }
  )"));
  for (const std::string& path : {dir_.Path("missing.pb"), broken, bad_cidr}) {
    SCOPED_TRACE(path);
    base::testutil::LogCapture log;
    Queryable q = Make(path);
    EXPECT_EQ(RegionOf(q, "127.0.0.1"), REGION_LOOPBACK);
    EXPECT_EQ(RegionOf(q, "::1"), REGION_LOOPBACK);
    EXPECT_EQ(RegionOf(q, "192.0.2.1"), REGION_UNKNOWN);
    EXPECT_EQ(RegionOf(q, "10.1.2.3"), REGION_PRODUCTION);
    EXPECT_EQ(RegionOf(q, "::ffff:10.1.2.3"), REGION_PRODUCTION);
    EXPECT_EQ(RegionOf(q, "192.168.0.1"), REGION_CORP);
    // Five bytes is neither an IPv4 nor an IPv6 length, hence REGION_INVALID and not
    // REGION_UNKNOWN, which is kept for well-formed addresses that no range covers.
    EXPECT_EQ(q.QueryIP(ctx_, base::Bytes(5, 10)), REGION_INVALID);
    EXPECT_TRUE(log.lines().empty());
  }
}

// A ranges file that is a FIFO without a writer or a link to a device that never ends, at a
// path of the caller's or at the default path: the index is built at once, from the built-in
// ranges, and nothing is logged.
TEST_F(HalvaneipQueryableTest, ARangesFileThatIsNoRegularFileFallsBackToTheBuiltInRangesAtOnce) {
  base::testutil::WriterlessFifo fifo(dir_.Path("fifo.pb"));
  const std::string zero = dir_.Path("zero.pb");
  std::filesystem::create_symlink("/dev/zero", zero);
  for (const std::string& target : {fifo.path(), zero}) {
    for (const bool at_default_path : {false, true}) {
      SCOPED_TRACE(target + (at_default_path ? " at the default path" : ""));
      host::os::testing::FakeSystem system;
      // Both names lead to the same special file, so the default path and a caller's path meet the
      // same obstacle and must give the same result.
      system.files[std::string(kDefaultPath)] = target;
      system.files[target] = target;
      host::os::testing::ScopedSystem use(system);
      base::testutil::LogCapture log;
      const Queryable q = fifo.Guarded([&] { return Make(at_default_path ? std::string(kDefaultPath) : target); });
      EXPECT_EQ(RegionOf(q, "10.1.2.3"), REGION_PRODUCTION);
      EXPECT_EQ(RegionOf(q, "192.0.2.1"), REGION_UNKNOWN);
      // The reload meets the special file again, so it too has to finish and keep the built-in
      // answers.
      fifo.Guarded([&] { AdvanceReload(q); });
      EXPECT_EQ(RegionOf(q, "127.0.0.1"), REGION_LOOPBACK);
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

// The Part's regions, from the built-in ranges and from a ranges file holding the same ranges
// (the checked-in text, encoded by protoc here).
TEST_F(HalvaneipQueryableTest, RegionsWithAndWithoutARangesFile) {
  std::ifstream text_file(HALVANE_SOURCE_DIR "/src/host/locality/halvaneip/builtin_ranges.textproto");
  const std::string text((std::istreambuf_iterator<char>(text_file)), std::istreambuf_iterator<char>());
  // An unreadable text file would leave an empty string, and the comparison below would then not
  // be testing the checked-in ranges.
  ASSERT_FALSE(text.empty());
  const std::string path = dir_.Path("halvaneip.pb");
  WriteRangesFile(path, EncodeRangesText(text));
  const struct {
    const char* address;
    Region region;
  } cases[] = {
      {"127.0.0.1", REGION_LOOPBACK},       {"::1", REGION_LOOPBACK},         {"192.0.2.1", REGION_UNKNOWN},
      {"10.1.2.3", REGION_PRODUCTION},      {"::ffff:10.1.2.3", REGION_PRODUCTION},
      {"192.168.0.1", REGION_CORP},         {"172.20.0.1", REGION_PRODUCTION},  // the /15 inside 172.16.0.0/12
      {"172.22.0.0", REGION_CORP},          // right after the /15
      {"172.24.32.1", REGION_ISLAND},
  };
  // One table of expectations serves both sources, so a difference between the embedded ranges and
  // the checked-in text shows up as a failure under that source's trace.
  for (const std::string& source : {dir_.Path("missing.pb"), path}) {
    SCOPED_TRACE(source);
    Queryable q = Make(source);
    for (const auto& c : cases) EXPECT_EQ(RegionOf(q, c.address), c.region) << c.address;
    EXPECT_EQ(q.QueryIP(ctx_, base::Bytes(5, 10)), REGION_INVALID);
  }
}

TEST_F(HalvaneipQueryableTest, ARewrittenFileAnswersAfterTheNextReload) {
  const std::string path = dir_.Path("halvaneip.pb");
  WriteRangesFile(path, EncodeRangesText(R"(ranges { cidr: "192.0.2.0/24" region: REGION_PRODUCTION })"));
  Queryable q = Make(path);
  ASSERT_EQ(RegionOf(q, "192.0.2.1"), REGION_PRODUCTION);
  // Rewriting the file changes nothing by itself: the published index stays until a tick. The
  // steps of 899 and 1 seconds add up to the 900 second period and show the answer on either side
  // of it.
  WriteRangesFile(path, EncodeRangesText(R"(ranges { cidr: "192.0.2.0/24" region: REGION_ISLAND })"));
  Advance(q, std::chrono::seconds(899));
  EXPECT_EQ(RegionOf(q, "192.0.2.1"), REGION_PRODUCTION);
  Advance(q, std::chrono::seconds(1));
  EXPECT_EQ(RegionOf(q, "192.0.2.1"), REGION_ISLAND);
}

// How many of the lines end with the missing-file warning for the default path.
int MissingFileWarnings(const std::vector<std::string>& lines) {
  int n = 0;
  for (const std::string& line : lines) {
    const std::string message = "] Cannot find /etc/halvane/locality/halvaneip.pb needed by IsHalvaneIP. See " +
                                host::deployment::Get().ip_ranges_help + "\n";
    // Only the severity letter and the end of the line are compared; what stands between them, up
    // to the closing bracket, is left open because it can differ from run to run.
    if (line.starts_with("W") && line.ends_with(message)) {
      ++n;
    }
  }
  return n;
}

TEST_F(HalvaneipQueryableTest, AMissingDefaultFileIsLoggedAtEveryBuildUnlessSilenced) {
  // A fake system with no files makes the default path missing whatever is installed on the
  // machine running the test.
  host::os::testing::FakeSystem no_files;
  host::os::testing::ScopedSystem use(no_files);
  // A value inherited from the surrounding environment would silence the very warnings counted
  // below.
  base::UnsetEnv(kNoWarningVariable);
  {
    base::testutil::LogCapture log;
    Queryable q = Make(std::string(kDefaultPath));
    EXPECT_EQ(MissingFileWarnings(log.lines()), 1);
    EXPECT_EQ(RegionOf(q, "127.0.0.1"), REGION_LOOPBACK);
    // One warning comes from the first build and another from the reload, so the message is
    // repeated and not given once per process. The total of two lines shows that nothing else is
    // logged.
    AdvanceReload(q);
    EXPECT_EQ(MissingFileWarnings(log.lines()), 2);
    EXPECT_EQ(log.lines().size(), 2u);
  }
  base::SetEnv(kNoWarningVariable, "1");
  {
    base::testutil::LogCapture log;
    Queryable q = Make(std::string(kDefaultPath));
    AdvanceReload(q);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(RegionOf(q, "10.1.2.3"), REGION_PRODUCTION);
  }
  // The environment belongs to the process, so a value left behind would reach later tests.
  base::UnsetEnv(kNoWarningVariable);
}

TEST_F(HalvaneipQueryableTest, TheDefaultPathIsReadThroughTheOsLayer) {
  const std::string copy = dir_.Path("installed.pb");
  WriteRangesFile(copy, EncodeRangesText(R"(ranges { cidr: "192.0.2.0/24" region: REGION_CORP })"));
  host::os::testing::FakeSystem system;
  // The file really lies in the temporary directory. Getting REGION_CORP, where the built-in
  // ranges would say unknown, proves that the mapping was followed.
  system.files[std::string(kDefaultPath)] = copy;
  host::os::testing::ScopedSystem use(system);
  Queryable q = Make(std::string(kDefaultPath));
  EXPECT_EQ(RegionOf(q, "192.0.2.1"), REGION_CORP);
}

// A loader that never gives anything, so that no index is ever built.
class HalvaneipFailingLoader final : public wendrel::Loader<iptools::IPNet, Region> {
 public:
  base::Error Close() override { return base::Error(); }
  base::Result<wendrel::Indexable<iptools::IPNet, Region>> Load(const base::ContextPtr&) override {
    // Every load fails, so the cache is made but holds no index, a state that the real loader
    // avoids by falling back to the built-in ranges.
    return base::Fail(base::Error("unavailable"));
  }
};

TEST_F(HalvaneipQueryableTest, BeforeAnyIndexEveryAddressIsInvalid) {
  EXPECT_EQ(RegionOf(Queryable(nullptr), "127.0.0.1"), REGION_INVALID);
  auto made = RangeCache::New(ctx_, std::make_shared<HalvaneipFailingLoader>(), std::make_shared<RangeIndexer>(), clock_);
  // New reports the failed first load and still hands over a usable cache; the Queryable below
  // depends on getting both.
  ASSERT_NE(made.cache, nullptr);
  EXPECT_TRUE(base::Is(made.err, fastcache::kErrInitialLoad));
  const Queryable q(made.cache);
  EXPECT_EQ(RegionOf(q, "127.0.0.1"), REGION_INVALID);
  EXPECT_EQ(RegionOf(q, "::1"), REGION_INVALID);
  // With no index the cache itself refuses the query, so the message differs from the one an
  // existing index gives.
  EXPECT_EQ(q.Query(ctx_, iptools::ParseCIDR("10.0.0.0/8").value()).error().message(), "no cached queryable");
}

TEST_F(HalvaneipQueryableTest, QueryByNetworkIsNotImplemented) {
  Queryable q = Make(dir_.Path("missing.pb"));
  auto got = q.Query(ctx_, iptools::ParseCIDR("10.0.0.0/8").value());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "not implemented: use QueryIP instead");
}

}  // namespace
}  // namespace host::locality::halvaneip
