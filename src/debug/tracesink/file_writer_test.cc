#include "debug/tracesink/file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "base/format.h"
#include "base/log/verbosity.h"
#include "base/status/proto/message_set.pb.h"
#include "base/testutil/child.h"
#include "base/testutil/file_size_limit.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/temp_dir.h"
#include "cloud/testing/scoped_env.h"
#include "debug/tracesink/framing.h"
#include "debug/tracesink/testing/tracesink_testing.h"

namespace debug::tracesink {
namespace {

using testing::ChunksOf;
using testing::DecodeRaw;
using testing::FileChunk;
using testing::FilesIn;
using testing::ReadRecordFile;
using testing::WriteConfig;

constexpr std::uint64_t kWriterTestPid = 0x1234567890abcdefULL;

// The type ids of the two items of a framed record, as protoc reads them.
bool HasFramedItems(const std::string& record, std::string_view second_type) {
  const std::string text = DecodeRaw(record);
  return text.find("2: 6173117") != std::string::npos && text.find(base::Sprintf("2: %s", second_type)) != std::string::npos;
}

TraceRecord NamedRecord(std::uint64_t id, std::size_t name_bytes = 8) {
  TraceRecord record;
  record.set_rpc_id(id);
  record.set_global_id(99);
  record.set_name(std::string(name_bytes, 'n'));
  return record;
}

// The rpc_id of every trace record among `records`, in order; the process record has none.
std::vector<std::uint64_t> TraceIdsOf(const std::vector<std::string>& records) {
  std::vector<std::uint64_t> ids;
  for (const std::string& bytes : records) {
    proto2::bridge::MessageSet set;
    EXPECT_TRUE(set.ParseFromString(bytes));
    if (set.HasExtension(TraceRecord::message_set_extension)) {
      ids.push_back(set.GetExtension(TraceRecord::message_set_extension).rpc_id());
    }
  }
  return ids;
}

// The lines of `log` that hold every one of `texts`.
std::vector<std::string> LinesWith(const base::testutil::LogCapture& log, std::initializer_list<std::string_view> texts) {
  std::vector<std::string> found;
  for (const std::string& line : log.lines()) {
    if (std::all_of(texts.begin(), texts.end(), [&](std::string_view t) { return line.find(t) != std::string::npos; })) {
      found.push_back(line);
    }
  }
  return found;
}

// Waits, in real time, until `done` holds; fails the test after a minute.
template <class F>
void AwaitInRealTime(F done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "waited a minute";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class FileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { base::log::SetGlobalVerbosity(1); }
  void TearDown() override {
    sink_.Stop();
    base::log::SetGlobalVerbosity(0);
  }

  std::string Config(int files, int mb = 1) {
    return WriteConfig(dir_, base::Sprintf("version: 1 base_dir: %q max_file_size_mb: %d max_active_files: %d",
                                           dir_.path().string(), mb, files),
                       "config.pb");
  }
  void Start(std::string config_path) {
    host::processinfo::ProcessInfo process;
    process.set_process_id(kWriterTestPid);
    auto framed = FrameProcessInfo(process, clock_->Now(), kWriterTestPid);
    ASSERT_TRUE(framed);
    auto writer = std::make_shared<FileWriter>(sink_, *framed, [config_path] { return config_path; });
    sink_.StartWriter([writer](std::stop_token stop) { writer->Run(stop); });
  }
  std::vector<std::string> Records(std::string_view name) { return ReadRecordFile(dir_.Path(name)); }
  // Runs the record writer program on `config` with `args` until it has written and flushed its
  // records, then lets it end.
  void RunRecordWriter(const std::string& config, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {base::testutil::BuiltProgram("tracesink_record_writer"), config};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::PipedChild writer(argv);
    ASSERT_EQ(writer.ReadLine(), "ready");
    EXPECT_EQ(writer.Finish(), 0);
  }
  // The writer of each record of the file `name`: "first" for the record writer of id 1001,
  // "second" for 1002, else the record's text.
  std::vector<std::string> WritersOf(std::string_view name) {
    std::vector<std::string> writers;
    for (const std::string& record : Records(name)) {
      const std::string text = DecodeRaw(record);
      writers.push_back(text.find("2: 0x00000000000003e9") != std::string::npos   ? "first"
                        : text.find("2: 0x00000000000003ea") != std::string::npos ? "second"
                                                                                  : text);
    }
    return writers;
  }

  base::testutil::TempDir dir_{"file_writer_test"};
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  Sink sink_{{.clock = clock_, .process_id = [] { return kWriterTestPid; }}};
};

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
    EXPECT_NE(DecodeRaw(records[i]).find(base::Sprintf("1: 0x%016x", i)), std::string::npos) << DecodeRaw(records[i]);
  }
  // The metadata names this process.
  EXPECT_NE(DecodeRaw(records[1]).find("2: 0x1234567890abcdef"), std::string::npos) << DecodeRaw(records[1]);
}

TEST_F(FileWriterTest, BufferedRecordsReachTheFileEveryMinute) {
  Start(Config(3));
  sink_.Flush();  // the file is open, with the process record in it
  const std::vector<std::string> files = FilesIn(dir_);
  ASSERT_EQ(files.size(), 1u);
  const std::string path = dir_.Path(files[0]);
  const std::uintmax_t opened = std::filesystem::file_size(path);
  sink_.Write(NamedRecord(1));
  while (sink_.queue().size() != 0) std::this_thread::yield();
  clock_->Advance(std::chrono::seconds(59));
  EXPECT_EQ(std::filesystem::file_size(path), opened);  // still in the record writer's buffer
  clock_->Advance(std::chrono::seconds(1));
  AwaitInRealTime([&] { return std::filesystem::file_size(path) > opened; });
  EXPECT_EQ(Records(files[0]).size(), 2u);
}

TEST_F(FileWriterTest, AFilePastItsLimitClosesAfterTheRecordAndTheNextBeginsWithTheProcessRecord) {
  Start(Config(3));
  sink_.Write(NamedRecord(1, 600 * 1024));
  sink_.Write(NamedRecord(2, 600 * 1024));  // past 1 MiB: the file closes after it
  sink_.Write(NamedRecord(3));
  sink_.Flush();

  const std::vector<std::string> files = FilesIn(dir_);
  ASSERT_EQ(files.size(), 2u);
  std::vector<std::vector<std::string>> contents = {Records(files[0]), Records(files[1])};
  std::sort(contents.begin(), contents.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  ASSERT_EQ(contents[0].size(), 3u);
  ASSERT_EQ(contents[1].size(), 2u);
  EXPECT_TRUE(HasFramedItems(contents[1][0], "6295415"));
  EXPECT_NE(DecodeRaw(contents[1][1]).find("1: 0x0000000000000003"), std::string::npos);
  EXPECT_GT(std::filesystem::file_size(dir_.Path(files[0])) + std::filesystem::file_size(dir_.Path(files[1])),
            std::uintmax_t{1 << 20});
}

// A disk that fills while the writer holds records in its buffer: a flush says that records are
// not in the file and why, records that find no room in the buffer are dropped and counted, and
// the rest wait. Once there is room they reach the file, at the next flush or at the writer's own
// retry a few seconds later; a writer stopped first drops them, counted too. Either way the file
// holds the records from the first on without a gap, and with the count they add up to all.
TEST_F(FileWriterTest, OnAFullDiskEveryRecordReachesTheFileOnceThereIsRoomOrIsCountedAsDropped) {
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
    sink_.Stop();

    const std::vector<std::uint64_t> ids = TraceIdsOf(Records(files[0]));
    const std::int64_t dropped = sink_.DroppedTotal().Get() - dropped_before;
    EXPECT_EQ(static_cast<std::int64_t>(ids.size()) + dropped, static_cast<std::int64_t>(kRecords));
    for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], i + 1);
    // The buffer's worth of records waited for room: some 500 of them.
    EXPECT_EQ(ids.size() > 400, c.held_records_kept) << ids.size();
  }
}

// A file past its limit whose last records the disk refuses stays open until they are in it, and
// only then gives way to the next file, which begins with the process record.
TEST_F(FileWriterTest, AFilePastItsLimitClosesOnlyOnceItsLastRecordsAreIn) {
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

TEST_F(FileWriterTest, WithoutAFileRecordsAreDroppedAndAFileIsSoughtAgainAfter300Seconds) {
  const std::string config = Config(3);
  std::vector<std::string> held;
  for (int i = 0; i < 3; ++i) held.push_back(dir_.Write(base::Sprintf("traces.%d", i), ""));
  base::testutil::LogCapture log;
  {
    testing::LockHolder holder(held);
    Start(config);
    sink_.Write(NamedRecord(1));
    sink_.Flush();
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("W") &&
             l.ends_with("] Failed loading config; disabling tracing: maximum number of files already in use\n");
    })) << ::testing::PrintToString(lines);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.ends_with("] No trace log file; dropped 1 trace records\n");
    })) << ::testing::PrintToString(lines);
  }
  clock_->Advance(std::chrono::seconds(299));
  sink_.Flush();
  EXPECT_TRUE(FilesIn(dir_, "traces.0").size() == 1 && std::filesystem::file_size(dir_.Path("traces.0")) == 0);
  clock_->Advance(std::chrono::seconds(1));
  AwaitInRealTime([&] { return std::filesystem::file_size(dir_.Path("traces.0")) > 0; });
  sink_.Write(NamedRecord(2));
  sink_.Flush();
  const std::vector<std::string> records = Records("traces.0");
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
    cloud::testing::ScopedEnv handle("OSTREL_TASK_HANDLE", c.task_handle);
    auto clock = std::make_shared<base::FakeClock>();
    Sink sink({.clock = clock, .process_id = [] { return kWriterTestPid; }});
    base::testutil::LogCapture log;
    FileWriter writer(sink, "process", [this] { return dir_.Path("absent.pb"); });
    sink.StartWriter([&writer](std::stop_token stop) { writer.Run(stop); });
    sink.Write(NamedRecord(1));
    sink.Flush();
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
  testing::PipedChild second({program, config, "1002", "30"});
  ASSERT_EQ(second.ReadLine(), "ready");
  EXPECT_EQ(first.Finish(), 0);
  EXPECT_EQ(second.Finish(), 0);

  const std::vector<std::string> files = FilesIn(dir_);
  ASSERT_EQ(files.size(), 2u);
  std::vector<std::size_t> counts;
  for (const std::string& name : files) {
    const std::vector<std::string> records = Records(name);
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
  EXPECT_EQ(counts, (std::vector<std::size_t>{21, 31}));
}

// A writer whose file system refuses bytes past a limit, in the middle of a chunk, and then a
// writer with room that reuses the same file: the first leaves its file cut back to its last
// whole chunk, so that the reader walks the whole file, and the records of the second follow
// whole chunks of the first.
TEST_F(FileWriterTest, AFileCutShortMidChunkIsCutBackToItsLastWholeChunkForTheNextWriter) {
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
         cut_to(path, chunks.back().start + 12 + chunks.back().length / 2);
       },
       1},
      {"cut inside its last chunk's header",
       [&](const std::string& path, const std::vector<FileChunk>& chunks) { cut_to(path, chunks.back().start + 5); },
       1},
      {"cut in its first chunk",
       [&](const std::string& path, const std::vector<FileChunk>& chunks) {
         cut_to(path, 12 + chunks.front().length / 2);
       },
       5},
      {"garbage after its last chunk",
       [&](const std::string& path, const std::vector<FileChunk>&) { append(path, std::string(100, 'Z')); }, 0},
      {"the second half of its last chunk zeroed",
       [&](const std::string& path, const std::vector<FileChunk>& chunks) {
         const FileChunk& last = chunks.back();
         std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(last.start + 12 + last.length / 2);
         file << std::string(static_cast<std::size_t>(last.length - last.length / 2), '\0');
       },
       1},
  };
  const std::string config = Config(1);
  const std::string path = dir_.Path("traces.0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    // The process record and four trace records of 300-byte names: a chunk each.
    ASSERT_NO_FATAL_FAILURE(RunRecordWriter(config, {"1001", "4", "300"}));
    const std::vector<FileChunk> chunks = ChunksOf(path);
    ASSERT_EQ(chunks.size(), 5u);
    c.tear(path, chunks);
    ASSERT_NO_FATAL_FAILURE(RunRecordWriter(config, {"1002", "3"}));

    ASSERT_EQ(FilesIn(dir_), std::vector<std::string>{"traces.0"});
    std::vector<std::string> want;
    for (std::size_t i = 0; i + c.torn_chunks < chunks.size(); ++i) want.insert(want.end(), chunks[i].records, "first");
    want.insert(want.end(), 4, "second");
    EXPECT_EQ(WritersOf("traces.0"), want);
  }
}

}  // namespace
}  // namespace debug::tracesink
