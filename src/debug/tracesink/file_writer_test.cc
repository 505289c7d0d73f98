/*
 * Drives the file writer through its sink, then reads the record files back to check what landed
 * in which file and in what order. The writer runs on a thread of its own, so the cases use a sink
 * flush as a barrier: it queues behind the records and is answered once the writer has dealt with
 * them. Steps that hang on time move the clock by hand, then poll in real time where the clock
 * merely wakes the writer. The last two cases run two writers over the same directory, at once or
 * in turn.
 */
#include "debug/tracesink/file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "base/format.h"
#include "base/testutil/child.h"
#include "base/testutil/log_capture.h"
#include "cloud/testing/scoped_env.h"
#include "debug/tracesink/record_files.h"
#include "debug/tracesink/testing/file_writer_fixture.h"
#include "debug/tracesink/testing/tracesink_testing.h"

namespace debug::tracesink {
namespace {

// (The cases of a file system that runs out of room: file_writer_posix_test.cc.)
using FileWriterTest = testing::FileWriterFixture;
using testing::AwaitInRealTime;
using testing::ChunksOf;
using testing::DecodeRaw;
using testing::FileChunk;
using testing::FilesIn;
using testing::HasFramedItems;
using testing::kWriterTestPid;
using testing::NamedRecord;

TEST_F(FileWriterTest, AFlushPutsTheProcessRecordAndEveryRecordInTheFile) {
  Start(Config(3));
  for (std::uint64_t i = 1; i <= 3; ++i) sink_.Write(NamedRecord(i));
  sink_.Flush();
  ASSERT_TRUE(sink_.Active());

  const std::vector<std::string> files = FilesIn(dir_);
  ASSERT_EQ(files.size(), 1u);
  const std::vector<std::string> records = Records(files[0]);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_TRUE(HasFramedItems(records[0], "6295415")) << DecodeRaw(records[0]);
  for (std::size_t i = 1; i < records.size(); ++i) {
    EXPECT_TRUE(HasFramedItems(records[i], "6076542")) << DecodeRaw(records[i]);
    // Record i must sit at position i: the pattern for i = 1 is "1: 0x0000000000000001", so a
    // swapped or repeated record fails here as well as a lost one.
    EXPECT_NE(DecodeRaw(records[i]).find(base::Sprintf("1: 0x%016x", i)), std::string::npos) << DecodeRaw(records[i]);
  }
  // The metadata names this process.
  EXPECT_NE(DecodeRaw(records[1]).find("2: 0x1234567890abcdef"), std::string::npos) << DecodeRaw(records[1]);
}

TEST_F(FileWriterTest, BufferedRecordsReachTheFileEveryMinute) {
  Start(Config(3));
  // Run makes its ticker before it enters its loop, and this flush is answered from the loop. The
  // 60 seconds therefore count from a clock that has not moved yet.
  sink_.Flush();  // the file is open, with the process record in it
  const std::vector<std::string> files = FilesIn(dir_);
  ASSERT_EQ(files.size(), 1u);
  const std::string path = dir_.Path(files[0]);
  const std::uintmax_t opened = std::filesystem::file_size(path);
  sink_.Write(NamedRecord(1));
  while (sink_.queue().size() != 0) std::this_thread::yield();
  // An empty queue means the writer has taken the record. One second short of kFlushPeriod no tick
  // is due, and an open file that is not stalled has no retry time to wake the writer either.
  clock_->Advance(std::chrono::seconds(59));
  EXPECT_EQ(std::filesystem::file_size(path), opened);  // still in the record writer's buffer
  // The 60th second queues a tick; the flush itself follows on the writer's thread, hence the
  // polling.
  clock_->Advance(std::chrono::seconds(1));
  AwaitInRealTime([&] { return std::filesystem::file_size(path) > opened; });
  EXPECT_EQ(Records(files[0]).size(), 2u);
}

TEST_F(FileWriterTest, AFilePastItsLimitClosesAfterTheRecordAndTheNextBeginsWithTheProcessRecord) {
  Start(Config(3));
  // Two records of 600 KiB make 1200 KiB against a limit of 1024 KiB: the first leaves the file
  // open, the second makes Append call Sync, which flushes, closes and opens the next file.
  sink_.Write(NamedRecord(1, 600 * 1024));
  sink_.Write(NamedRecord(2, 600 * 1024));  // past 1 MiB: the file closes after it
  sink_.Write(NamedRecord(3));
  sink_.Flush();

  const std::vector<std::string> files = FilesIn(dir_);
  ASSERT_EQ(files.size(), 2u);
  std::vector<std::vector<std::string>> contents = {Records(files[0]), Records(files[1])};
  // The directory listing does not say which file came first, so the record counts do: three in
  // the full file (process record, 1, 2) and two in its successor (process record, 3).
  std::sort(contents.begin(), contents.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  ASSERT_EQ(contents[0].size(), 3u);
  ASSERT_EQ(contents[1].size(), 2u);
  EXPECT_TRUE(HasFramedItems(contents[1][0], "6295415"));
  EXPECT_NE(DecodeRaw(contents[1][1]).find("1: 0x0000000000000003"), std::string::npos);
  EXPECT_GT(std::filesystem::file_size(dir_.Path(files[0])) + std::filesystem::file_size(dir_.Path(files[1])),
            std::uintmax_t{1 << 20});
}

TEST_F(FileWriterTest, WithoutAFileRecordsAreDroppedAndAFileIsSoughtAgainAfter300Seconds) {
  const std::string config = Config(3);
  for (int i = 0; i < 3; ++i) dir_.Write(base::Sprintf("traces.%d", i), "");
  base::testutil::LogCapture log;
  {
    // Each taken by another writer: this process's own opens hold them as another's would.
    std::vector<std::unique_ptr<RecordFile>> held;
    // Three numbers are allowed and three handles are held, so the writer's own search in Start
    // finds none left. The handles go with the scope, after the log has been checked.
    for (int i = 0; i < 3; ++i) {
      auto file = FindRecordFile(config);
      ASSERT_TRUE(file) << file.error().message();
      held.push_back(std::move(*file));
    }
    Start(config);
    sink_.Write(NamedRecord(1));
    // Without a file the flush has nothing to write and is answered at once, but only after the
    // record ahead of it was dropped and counted.
    sink_.Flush();
    const auto lines = log.lines();
    // The error is not a missing configuration, so Open logs a warning whether or not this is a
    // cluster task.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("W") &&
             l.ends_with("] Failed loading config; disabling tracing: maximum number of files already in use\n");
    })) << ::testing::PrintToString(lines);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.ends_with("] No trace log file; dropped 1 trace records\n");
    })) << ::testing::PrintToString(lines);
  }
  // The files are free again by now, yet the writer does not look before its deadline. The minute
  // ticks passed on the way do nothing without a file, and neither does the flush.
  clock_->Advance(std::chrono::seconds(299));
  sink_.Flush();
  EXPECT_TRUE(FilesIn(dir_, "traces.0").size() == 1 && std::filesystem::file_size(dir_.Path("traces.0")) == 0);
  // Second 300 reaches retry_at_. Open writes and flushes the process record itself, so the file
  // grows before another record is sent.
  clock_->Advance(std::chrono::seconds(1));
  AwaitInRealTime([&] { return std::filesystem::file_size(dir_.Path("traces.0")) > 0; });
  sink_.Write(NamedRecord(2));
  sink_.Flush();
  const std::vector<std::string> records = Records("traces.0");
  // The process record and record 2: record 1 was dropped for good, not kept for the file that
  // opened later.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(HasFramedItems(records[0], "6295415"));
}

TEST_F(FileWriterTest, AMissingConfigurationIsAWarningOnlyInAClusterTask) {
  struct Case {
    std::optional<std::string> task_handle;
    char severity;
  };
  for (const Case& c : {Case{std::nullopt, 'I'}, Case{"0.job.user.123", 'W'}}) {
    SCOPED_TRACE(c.task_handle.value_or("no cluster task"));
    // Set before the writer starts, because Open asks about the cluster task on the writer's
    // thread.
    cloud::testing::ScopedEnv handle("OSTREL_TASK_HANDLE", c.task_handle);
    auto clock = std::make_shared<base::FakeClock>();
    Sink sink({.clock = clock, .process_id = [] { return kWriterTestPid; }});
    base::testutil::LogCapture log;
    FileWriter writer(sink, "process", [this] { return dir_.Path("absent.pb"); });
    sink.StartWriter([&writer](std::stop_token stop) { writer.Run(stop); });
    sink.Write(NamedRecord(1));
    // The answer comes from the writer's loop, which it enters after its first Open, so the line
    // about the configuration is logged by then.
    sink.Flush();
    // The task refers to `writer`, which is destroyed before `sink`; it has to end while both
    // still exist.
    sink.Stop();
    const auto lines = log.lines();
    const auto line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("Failed loading config; disabling tracing: open ") != std::string::npos;
    });
    ASSERT_NE(line, lines.end()) << ::testing::PrintToString(lines);
    EXPECT_EQ(line->front(), c.severity) << *line;
  }
}

TEST_F(FileWriterTest, TwoProcessesNeverShareAFile) {
  const std::string config = Config(3);
  dir_.Write("traces.0", "");  // both would reuse it
  const std::string program = base::testutil::BuiltProgram("tracesink_record_writer");
  testing::PipedChild first({program, config, "1001", "20"});
  ASSERT_EQ(first.ReadLine(), "ready");
  // Started while the first child has yet to finish, so the two writers overlap and the second has
  // to take another number.
  testing::PipedChild second({program, config, "1002", "30"});
  ASSERT_EQ(second.ReadLine(), "ready");
  EXPECT_EQ(first.Finish(), 0);
  EXPECT_EQ(second.Finish(), 0);

  const std::vector<std::string> files = FilesIn(dir_);
  ASSERT_EQ(files.size(), 2u);
  std::vector<std::size_t> counts;
  for (const std::string& name : files) {
    const std::vector<std::string> records = Records(name);
    // 1001 is 0x3e9 and 1002 is 0x3ea.
    ASSERT_FALSE(records.empty()) << name;
    // Every record of a file comes from the writer of its process record.
    const std::string writer = DecodeRaw(records[0]).find("0x00000000000003e9") != std::string::npos
                                   ? "0x00000000000003e9"
                                   : "0x00000000000003ea";
    for (const std::string& record : records) {
      EXPECT_NE(DecodeRaw(record).find("2: " + writer), std::string::npos) << name << ": " << DecodeRaw(record);
    }
    counts.push_back(records.size());
  }
  std::sort(counts.begin(), counts.end());
  // One process record each on top of 20 and 30 trace records.
  EXPECT_EQ(counts, (std::vector<std::size_t>{21, 31}));
}

// A record file that a writer left whole, torn afterwards as a crash leaves it (the writer died
// in the middle of a write, or the machine lost the file's last blocks), and then a second
// writer that reuses it: the second cuts the file back to its last whole chunk before its own
// records, so that a reader walking the chunks by their lengths reads every whole record of the
// first writer and all of the second's.
TEST_F(FileWriterTest, AWriterThatReusesATornFileCutsItBackToItsLastWholeChunk) {
  using Tear = std::function<void(const std::string& path, const std::vector<FileChunk>& chunks)>;
  const auto cut_to = [](const std::string& path, std::int64_t size) {
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
  };
  const auto append = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
  };
  struct Case {
    const char* name;
    Tear tear;
    std::size_t torn_chunks;  // chunks at the end that the tear leaves no longer whole
  };
  const Case cases[] = {
      {"cut in the middle of its last chunk",
       [&](const std::string& path, const std::vector<FileChunk>& chunks) {
         // `length` leaves out the 12 bytes ahead of a chunk's data, so this lands halfway through
         // the data.
         cut_to(path, chunks.back().start + 12 + chunks.back().length / 2);
       },
       1},
      {"cut inside its last chunk's header",
       [&](const std::string& path, const std::vector<FileChunk>& chunks) { cut_to(path, chunks.back().start + 5); },
       1},
      {"cut in its first chunk",
       [&](const std::string& path, const std::vector<FileChunk>& chunks) {
         // The first chunk starts at offset 0. Cutting inside it takes the four behind it along,
         // so nothing of the first writer is left.
         cut_to(path, 12 + chunks.front().length / 2);
       },
       5},
      {"garbage after its last chunk",
       [&](const std::string& path, const std::vector<FileChunk>&) { append(path, std::string(100, 'Z')); }, 0},
      {"the second half of its last chunk zeroed",
       [&](const std::string& path, const std::vector<FileChunk>& chunks) {
         const FileChunk& last = chunks.back();
         // Opened for reading too, since a stream opened for output alone would empty the file.
         std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(last.start + 12 + last.length / 2);
         // Subtracting the half keeps odd lengths exact: of 301 bytes, 150 stay and 151 are
         // zeroed, and the file keeps its size.
         file << std::string(static_cast<std::size_t>(last.length - last.length / 2), '\0');
       },
       1},
  };
  // A single number allowed leaves the second writer no choice but to reuse traces.0.
  const std::string config = Config(1);
  const std::string path = dir_.Path("traces.0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    // The process record and four trace records of 300-byte names: a chunk each.
    ASSERT_NO_FATAL_FAILURE(RunRecordWriter(config, {"1001", "4", "300"}));
    // Taken before the tear, while the offsets and record counts can still be read from whole
    // chunks.
    const std::vector<FileChunk> chunks = ChunksOf(path);
    ASSERT_EQ(chunks.size(), 5u);
    c.tear(path, chunks);
    ASSERT_NO_FATAL_FAILURE(RunRecordWriter(config, {"1002", "3"}));

    ASSERT_EQ(FilesIn(dir_), std::vector<std::string>{"traces.0"});
    std::vector<std::string> want;
    // With one torn chunk of five, i runs from 0 to 3 and four "first" are expected; with five
    // torn, none.
    for (std::size_t i = 0; i + c.torn_chunks < chunks.size(); ++i) want.insert(want.end(), chunks[i].records, "first");
    // The second writer's process record and its three trace records.
    want.insert(want.end(), 4, "second");
    EXPECT_EQ(WritersOf("traces.0"), want);
  }
}

}  // namespace
}  // namespace debug::tracesink
