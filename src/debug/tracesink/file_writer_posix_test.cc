// The file writer on a file system that runs out of room: the process's file size limit
// (base::testutil::FileSizeLimit, RLIMIT_FSIZE) refuses bytes past it as a full disk does.
// Windows has no such limit for a process, so these cases are POSIX's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/testutil/file_size_limit.h"
#include "base/testutil/log_capture.h"
#include "debug/tracesink/testing/file_writer_fixture.h"
#include "debug/tracesink/testing/tracesink_testing.h"

namespace debug::tracesink {
namespace {

using FileWriterPosixTest = testing::FileWriterFixture;
using testing::AwaitInRealTime;
using testing::DropsNamedIn;
using testing::FilesIn;
using testing::HasFramedItems;
using testing::LinesWith;
using testing::NamedRecord;
using testing::TraceIdsOf;

// A disk that fills while the writer holds records in its buffer: a flush says that records are
// not in the file and why, records that find no room in the buffer are dropped and counted, and
// the rest wait. Once there is room they reach the file, at the next flush or at the writer's own
// retry a few seconds later; a writer stopped first drops them, counted too. Either way the file
// holds the records from the first on without a gap, and with the count they add up to all. The
// drops come in a burst shorter than the drop report's interval, and are all named in the log:
// when the file takes records again, or when the writer stops.
TEST_F(FileWriterPosixTest, OnAFullDiskEveryRecordReachesTheFileOnceThereIsRoomOrIsCountedAsDropped) {
  using base::testutil::FileSizeLimit;
  using base::testutil::LogCapture;
  constexpr std::uint64_t kRecords = 1200;  // of about 1 KiB each: more than the writer's buffer holds
  struct Case {
    const char* name;
    std::function<void(FileSizeLimit&, const LogCapture&)> room_back;
    bool held_records_kept;
  };
  const Case cases[] = {
      {"the next flush",
       [&](FileSizeLimit& full, const LogCapture&) {
         full.Lift();
         sink_.Flush();
       },
       true},
      {"the retry after 5 seconds",
       [&](FileSizeLimit& full, const LogCapture& log) {
         full.Lift();
         clock_->Advance(std::chrono::seconds(5));
         AwaitInRealTime([&] { return !LinesWith(log, {"takes trace records again"}).empty(); });
       },
       true},
      {"the writer stops first",
       [&](FileSizeLimit& full, const LogCapture&) {
         sink_.Stop();
         full.Lift();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : FilesIn(dir_)) std::filesystem::remove(dir_.Path(name));
    clock_->Advance(std::chrono::seconds(1));  // past the drop report's interval: each case has its line
    Start(Config(1));
    sink_.Flush();  // the file is open, with the process record in it
    const std::vector<std::string> files = FilesIn(dir_);
    ASSERT_EQ(files.size(), 1u);
    const std::int64_t dropped_before = sink_.DroppedTotal().Get();
    LogCapture log;
    {
      FileSizeLimit full(std::filesystem::file_size(dir_.Path(files[0])) + 20000);
      for (std::uint64_t batch = 0; batch < kRecords / 100; ++batch) {
        for (std::uint64_t i = 1; i <= 100; ++i) sink_.Write(NamedRecord(batch * 100 + i, 1000));
        sink_.Flush();
      }
      EXPECT_FALSE(LinesWith(log, {"Flushing traces failed: ", " trace records are not in ", "File too large"}).empty())
          << ::testing::PrintToString(log.lines());
      EXPECT_FALSE(LinesWith(log, {"] Writing ", "failed (", "File too large); dropped "}).empty())
          << ::testing::PrintToString(log.lines());
      EXPECT_TRUE(LinesWith(log, {"Successfully flushed."}).empty());
      c.room_back(full, log);
    }
    // The drops end before the room comes back: once the file takes records again, they are all
    // named in the log.
    const std::int64_t dropped_by_recovery = sink_.DroppedTotal().Get() - dropped_before;
    const std::int64_t named_by_recovery = DropsNamedIn(log);
    sink_.Stop();

    const std::vector<std::uint64_t> ids = TraceIdsOf(Records(files[0]));
    const std::int64_t dropped = sink_.DroppedTotal().Get() - dropped_before;
    EXPECT_EQ(static_cast<std::int64_t>(ids.size()) + dropped, static_cast<std::int64_t>(kRecords));
    // Every drop is named by the time the writer stops, in lines that add up to the counter.
    EXPECT_EQ(DropsNamedIn(log), dropped) << ::testing::PrintToString(log.lines());
    if (c.held_records_kept) {
      EXPECT_EQ(named_by_recovery, dropped_by_recovery);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], i + 1);
    // The buffer's worth of records waited for room: some 500 of them.
    EXPECT_EQ(ids.size() > 400, c.held_records_kept) << ids.size();
  }
}

// A file past its limit whose last records the disk refuses stays open until they are in it, and
// only then gives way to the next file, which begins with the process record.
TEST_F(FileWriterPosixTest, AFilePastItsLimitClosesOnlyOnceItsLastRecordsAreIn) {
  Start(Config(3));
  sink_.Flush();
  const std::int64_t dropped_before = sink_.DroppedTotal().Get();
  {
    // The 11th record of 100 KiB takes the file past 1 MiB, and part of it past the room.
    base::testutil::FileSizeLimit full((1 << 20) + 1000);
    for (std::uint64_t i = 1; i <= 11; ++i) sink_.Write(NamedRecord(i, 100 * 1024));
    sink_.Flush();
    EXPECT_EQ(FilesIn(dir_).size(), 1u);
  }
  sink_.Flush();
  sink_.Write(NamedRecord(12));
  sink_.Flush();

  const std::vector<std::string> files = FilesIn(dir_);
  ASSERT_EQ(files.size(), 2u);
  std::vector<std::vector<std::string>> contents = {Records(files[0]), Records(files[1])};
  std::sort(contents.begin(), contents.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  EXPECT_EQ(TraceIdsOf(contents[0]), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(TraceIdsOf(contents[1]), std::vector<std::uint64_t>{12});
  ASSERT_EQ(contents[1].size(), 2u);
  EXPECT_TRUE(HasFramedItems(contents[1][0], "6295415"));
  EXPECT_EQ(sink_.DroppedTotal().Get(), dropped_before);
}

// A writer whose file system refuses bytes past a limit, in the middle of a chunk, and then a
// writer with room that reuses the same file: the first leaves its file cut back to its last
// whole chunk, so that the reader walks the whole file, and the records of the second follow
// whole chunks of the first.
TEST_F(FileWriterPosixTest, AFileCutShortMidChunkIsCutBackToItsLastWholeChunkForTheNextWriter) {
  struct Case {
    const char* name;
    const char* count;
    const char* name_bytes;
    const char* file_size_limit;
    std::size_t kept;  // records of the first writer left whole: process records and trace records
  };
  const Case cases[] = {
      // Five buffered records go out at the flush, and the third crosses the limit: the flush
      // fails, and the file is cut as the writer stops.
      {"a flush runs out of room", "5", "20000", "50000", 3},
      // A record larger than the writer's buffer crosses the limit in its first bytes: the
      // write fails, the file is cut, and the writer reopens it with a new process record.
      {"a write runs out of room", "1", "700000", "1000", 2},
  };
  const std::string config = Config(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_.Path("traces.0"));
    ASSERT_NO_FATAL_FAILURE(RunRecordWriter(config, {"1001", c.count, c.name_bytes, c.file_size_limit}));
    ASSERT_NO_FATAL_FAILURE(RunRecordWriter(config, {"1002", "3"}));

    ASSERT_EQ(FilesIn(dir_), std::vector<std::string>{"traces.0"});
    std::vector<std::string> want(c.kept, "first");
    want.insert(want.end(), 4, "second");
    EXPECT_EQ(WritersOf("traces.0"), want);
  }
}

}  // namespace
}  // namespace debug::tracesink
