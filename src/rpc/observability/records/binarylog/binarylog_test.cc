// The binary log over real files (read back by the independent record reader and protoc) and over
// fake remote sinks.
#include "rpc/observability/records/binarylog/binarylog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/log/log_file.h"
#include "base/log/settings.h"
#include "base/registry/registry.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/temp_dir.h"
#include "host/localip/localip.h"
#include "rpc/observability/records/binarylog/binarylog_records.pb.h"
#include "rpc/observability/records/binarylog/testing/binarylog_testing.h"

namespace rpc::observability::records::binarylog {
namespace {

using base::testutil::TempDir;

constexpr std::array<std::uint8_t, 12> kIPv4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// Joins the captured lines, so one search covers all of them whichever line holds the text.
std::string BinaryLogCaptured(const base::testutil::LogCapture& capture) {
  std::string text;
  for (const std::string& line : capture.lines()) text += line;
  return text;
}

// (A disk that runs out of room, and the files' permissions and link: binarylog_posix_test.cc.)
using BinaryLogDiskTest = testing::BinaryLogDiskFixture;
using testing::BinaryLogFileRecords;
using testing::DecodeBinaryLogEntry;

// Three data entries go in and four records come out, because the header entry precedes the first
// one only.
TEST_F(BinaryLogDiskTest, AFreshLogWritesTheHeaderEntryThenTheDataEntryWithTheSameTime) {
  Log log = New(Severity::kInfo);
  const base::TimePoint t{std::chrono::milliseconds(1500)};
  ASSERT_FALSE(log.Write(7, 0x1122, 0x3344, base::AsBytes("payload"), "rpc_logentry", t));
  ASSERT_FALSE(log.Write(8, 1, 2, std::nullopt, "none", t));
  ASSERT_FALSE(log.Write(9, 1, 2, base::ByteView(), "empty", t));
  ASSERT_FALSE(log.w->Flush());

  const auto files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find(".log.BINARY_INFO."), std::string::npos) << files[0];
  EXPECT_EQ(log.w->Filename(), files[0]);
  const auto records = BinaryLogFileRecords(files[0], dir_);
  ASSERT_EQ(records.size(), 4u);
  const std::string header = DecodeBinaryLogEntry(records[0]);
  EXPECT_NE(header.find("Timestamp: 1.5\n"), std::string::npos) << header;
  EXPECT_NE(header.find("Header {\n  CommandLine: "), std::string::npos) << header;
  EXPECT_NE(header.find("  BuildTimestamp: "), std::string::npos) << header;
  EXPECT_EQ(header.find("ThreadID"), std::string::npos) << header;
  // The host's first address, most significant byte first (192.0.2.2 is 3221225986).
  const auto ips = host::localip::LocalIPs();
  if (!ips.empty() && std::equal(ips[0].begin(), ips[0].begin() + 12, kIPv4MappedPrefix.begin())) {
    const std::uint32_t want = std::uint32_t{ips[0][12]} << 24 | std::uint32_t{ips[0][13]} << 16 |
                               std::uint32_t{ips[0][14]} << 8 | ips[0][15];
    EXPECT_NE(header.find("  HostIP: " + std::to_string(want) + "\n"), std::string::npos) << header;
  } else {
    EXPECT_EQ(header.find("HostIP"), std::string::npos) << header;
  }
  // The identifiers print in decimal: 0x1122 is 4386 and 0x3344 is 13124.
  EXPECT_EQ(DecodeBinaryLogEntry(records[1]),
            "Timestamp: 1.5\nThreadID: 7\nEmbeddedType: \"rpc_logentry\"\nEmbeddedMessage: \"payload\"\n"
            "TransactionID: 4386\nParentRPCID: 13124\n");
  // An absent message and an empty one must stay distinguishable: the first leaves the field out,
  // the second writes it with length 0.
  EXPECT_EQ(DecodeBinaryLogEntry(records[2]).find("EmbeddedMessage"), std::string::npos);
  EXPECT_NE(DecodeBinaryLogEntry(records[3]).find("EmbeddedMessage: \"\"\n"), std::string::npos);
}

// The counts depend on a small header: with two entries of a little over 1000 bytes each, a header
// near 1000 bytes would fill the first file one entry early.
TEST_F(BinaryLogDiskTest, AFileReachingTheSizeLimitIsClosedAndTheNextEntryStartsANewOneWithAHeader) {
  base::log::TheSettings().max_log_bytes.store(3000);
  Log log = New(Severity::kWarning);
  const std::string payload(1000, 'x');
  // Distinct seconds give distinct file names.
  for (int i = 0; i < 4; ++i) {
    ASSERT_FALSE(log.Write(i, 0, 0, base::AsBytes(payload), "big",
                           base::TimePoint(std::chrono::seconds(1700000000 + i))));
  }
  ASSERT_FALSE(log.w->Flush());
  const auto files = Files();
  ASSERT_EQ(files.size(), 2u);
  // The checks take the older file to come first in the listing, which the Filename comparison at
  // the end confirms.
  const auto first = BinaryLogFileRecords(files[0], dir_);
  const auto second = BinaryLogFileRecords(files[1], dir_);
  // The third entry crossed 3000 bytes: header + 3 entries, then header + 1.
  ASSERT_EQ(first.size(), 4u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NE(DecodeBinaryLogEntry(second[0]).find("Header {"), std::string::npos);
  EXPECT_NE(files[1].find("BINARY_WARNING"), std::string::npos);
  EXPECT_EQ(log.w->Filename(), files[1]);
}

// With a limit of 0 every entry fills its file, all within one second: each entry still lands in
// a file of its own that starts with a header entry.
TEST_F(BinaryLogDiskTest, RotationsWithinOneSecondKeepEveryEntryInFilesOfTheirOwn) {
  // The limit is tested after a data entry, not after the header alone, so each file still holds
  // two records.
  base::log::TheSettings().max_log_bytes.store(0);
  Log log = New(Severity::kInfo);
  const base::TimePoint t{std::chrono::seconds(1700000000)};
  constexpr int kEntries = 12;
  for (int i = 0; i < kEntries; ++i) {
    ASSERT_FALSE(log.Write(i, 0, 0, base::AsBytes("payload"), "rpc_logentry", t)) << i;
  }
  ASSERT_FALSE(log.w->Flush());

  const auto files = Files();
  ASSERT_EQ(files.size(), std::size_t{kEntries});
  std::vector<std::uint64_t> threads;
  for (const std::string& file : files) {
    const auto records = BinaryLogFileRecords(file, dir_);
    ASSERT_EQ(records.size(), 2u) << file;
    BinaryLogEntry header, entry;
    ASSERT_TRUE(header.ParseFromString(records[0])) << file;
    ASSERT_TRUE(entry.ParseFromString(records[1])) << file;
    EXPECT_TRUE(header.has_header()) << file;
    EXPECT_FALSE(entry.has_header()) << file;
    threads.push_back(entry.threadid());
  }
  // Sorting drops any dependence on the order in which files of the same second are listed. A lost
  // or doubled entry still breaks the comparison with 0 to 11.
  std::sort(threads.begin(), threads.end());
  for (int i = 0; i < kEntries; ++i) EXPECT_EQ(threads[i], static_cast<std::uint64_t>(i));
}

// Both facts are needed to rule out the disk, so the diskless flag comes with a task handle. With
// the remote option off as well, New has no sink left.
TEST_F(BinaryLogDiskTest, DisklessModeInATaskGivesTheNullWriter) {
  SetForTest(false, dir_.Path("logs"), true, "task/1");
  Log log = New(Severity::kInfo);
  EXPECT_FALSE(log.header.has_value());
  EXPECT_FALSE(log.Write(1, 2, 3, base::AsBytes("x"), "t", base::TimePoint()));
  EXPECT_FALSE(log.w->Flush());
  // The directory is still configured, so a file written by mistake would be listed here.
  EXPECT_TRUE(Files().empty());
}

TEST_F(BinaryLogDiskTest, BeforeStartUpTheCreateErrorIsReturnedAndTheNextWriteTriesAgain) {
  // Process-wide state. The checks up to the reset are EXPECTs, which carry on after a failure, so
  // the flag is always set back.
  halvane::registry::SetInitializedForTest(false);
  Log log = New(Severity::kInfo);
  // New succeeds because the file is created by the first write, which is where the failure shows.
  // Log::Write returns it unchanged.
  const base::Error err = log.Write(1, 2, 3, base::AsBytes("x"), "t", base::TimePoint());
  EXPECT_EQ(base::ToString(err), "log: Create called before halvane.Init");
  halvane::registry::SetInitializedForTest(true);
  EXPECT_FALSE(log.Write(1, 2, 3, base::AsBytes("x"), "t", base::TimePoint()));
  // One file, so the failed attempt left nothing behind.
  EXPECT_EQ(Files().size(), 1u);
}

// Keeps every batch it is handed.
class BatchSink final : public EnvSink {
 public:
  explicit BatchSink(std::vector<google::protobuf::Any>* got) : got_(got) {}
  base::Error Put(const google::protobuf::Any& message, base::TimePoint) override {
    got_->push_back(message);
    return {};
  }

 private:
  // Not owned: the vector must outlive the Log that holds this sink. The fixture's member does,
  // since each Log is local to a test body.
  std::vector<google::protobuf::Any>* got_;
};

// Routes New to a fake remote sink through the process-wide settings and hook, both of which are
// put back after each test.
class BinaryLogRemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This alone also satisfies the default enabled hook, which answers true when the remote
    // option is set, so that hook needs no replacement.
    SetForTest(true, "", false, "");
    old_sink_ = SetNewRemoteSink([this](std::string_view path, const ProcessRecordProvider&) {
      path_ = std::string(path);
      return base::Result<std::unique_ptr<EnvSink>>(std::make_unique<BatchSink>(&batches_));
    });
  }
  void TearDown() override {
    // The installed function captures this fixture, so it must be gone before the fixture is
    // destroyed.
    SetNewRemoteSink(old_sink_);
    SetForTest(false, "", false, "");
  }
  NewRemoteSinkHook old_sink_;
  std::vector<google::protobuf::Any> batches_;
  std::string path_;
};

TEST_F(BinaryLogRemoteTest, ABatchIsSentOnlyOnceItsSizePassesTheLimitAndAgainByFlush) {
  Log log = New(Severity::kError);
  EXPECT_EQ(path_, "/binary_info");
  // Each entry of a 100000-byte payload adds a little over 100000 bytes to the batch.
  const std::string payload(100000, 'p');
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(log.Write(i, 0, 0, base::AsBytes(payload), "p", base::TimePoint()));
  // Five entries, a little over 500000 bytes plus the header, are still held back.
  EXPECT_TRUE(batches_.empty());
  ASSERT_FALSE(log.Write(5, 0, 0, base::AsBytes(payload), "p", base::TimePoint()));
  // The sixth entry crosses the limit and goes out with the batch instead of starting the next
  // one: header plus six entries make the seven records checked below.
  ASSERT_EQ(batches_.size(), 1u);
  EXPECT_EQ(batches_[0].type_url(), "type.googleapis.com/file.logging.BinaryLogRecords");
  file::logging::BinaryLogRecords records;
  ASSERT_TRUE(batches_[0].UnpackTo(&records));
  // The batch carries the severity as a number, and the kError given to New arrives as 2.
  EXPECT_EQ(records.log_severity(), 2);
  TempDir dir("binarylog_remote");
  // The batch's bytes use the same record format as a log file, so writing them to a file lets the
  // file reader check them.
  const auto got = BinaryLogFileRecords(dir.Write("batch", records.records()), dir);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_NE(DecodeBinaryLogEntry(got[0]).find("Header {"), std::string::npos);

  EXPECT_FALSE(log.w->Flush());
  EXPECT_EQ(batches_.size(), 1u);  // nothing gathered since
  ASSERT_FALSE(log.Write(6, 0, 0, base::AsBytes("x"), "p", base::TimePoint()));
  EXPECT_FALSE(log.w->Flush());
  ASSERT_EQ(batches_.size(), 2u);
  ASSERT_TRUE(batches_[1].UnpackTo(&records));
  // A new batch begins with its own header entry, so a single data entry gives two records.
  EXPECT_EQ(BinaryLogFileRecords(dir.Write("batch2", records.records()), dir).size(), 2u);
}

TEST_F(BinaryLogRemoteTest, WithoutInstalledHooksTheLogFallsBackToNothingWithAWarning) {
  // Puts back the hook that SetUp replaced, whose factory fails with the error expected below.
  // TearDown then installs the same hook again.
  SetNewRemoteSink(old_sink_);
  base::testutil::LogCapture capture;
  Log log = New(Severity::kInfo);
  // An absent header shows that New ended with the null writer and did not turn to disk files.
  EXPECT_FALSE(log.header.has_value());
  EXPECT_NE(BinaryLogCaptured(capture).find("Can't create tovrask-backed binary log writer: tovrask binary logs hooks are not "
                                "installed"),
            std::string::npos)
      << BinaryLogCaptured(capture);
}

TEST_F(BinaryLogRemoteTest, ARefusedRemoteSinkIsReportedAsDisklessModeUnavailable) {
  // The enabled hook is asked before the factory, so a refusal here means that the fake sink is
  // never made.
  auto old_enabled = SetRemoteSinkEnabled([] { return false; });
  base::testutil::LogCapture capture;
  Log log = New(Severity::kInfo);
  // Restored before the check, because the hook is shared by the whole process and TearDown resets
  // only the sink factory.
  SetRemoteSinkEnabled(old_enabled);
  EXPECT_NE(BinaryLogCaptured(capture).find("binarylog: can't enable diskless mode"), std::string::npos) << BinaryLogCaptured(capture);
}

}  // namespace
}  // namespace rpc::observability::records::binarylog
