/*
 * Runs FindRecordFile on real files in a temporary directory: the tests lay out numbered files and
 * a configuration, ask for a file and check which one came back, or which error. The fixture makes
 * files that have only a size, for the limits, and files that hold a real chunk, for reuse. A
 * returned file keeps its lock while it is in scope, so the outcome of a second call depends on
 * whether the first result is still alive.
 */
#include "debug/tracesink/record_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/rand/rand.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/read_file.h"
#include "base/testutil/temp_dir.h"
#include "debug/tracesink/testing/tracesink_testing.h"
#include "rpc/observability/records/recordio/recordio.h"

namespace debug::tracesink {
namespace {

using testing::FilesIn;
using testing::WriteConfig;

// One unit of max_file_size_mb; one byte more is the smallest size that rules a file out for
// reuse.
constexpr std::int64_t kOneMiB = 1 << 20;

class RecordFilesTest : public ::testing::Test {
 protected:
  // A configuration of `files` files of `mb` MiB in the test's directory.
  std::string Config(int files, int mb = 1) {
    return WriteConfig(dir_, base::Sprintf("version: 1 base_dir: %q max_file_size_mb: %d max_active_files: %d",
                                           dir_.path().string(), mb, files),
                       "config.pb");
  }
  // A record file of `size` bytes.
  std::string File(std::string_view name, std::int64_t size) {
    const std::string path = dir_.Write(name, "");
    // The file grows by zero bytes, not chunks, so it suits only tests in which the size alone
    // decides.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
    return path;
  }
  // A record file of 1000 bytes: one whole chunk.
  std::string ChunkedFile(std::string_view name) {
    const std::string path = dir_.Write(name, "");
    base::os::OpenOptions write;
    write.access = base::os::OpenOptions::Access::kWrite;
    auto file = base::os::File::Open(path, write);
    // EXPECT with an early return, because ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(file) << file.error().message();
    if (!file) return path;
    rpc::observability::records::recordio::FileSink sink(*file);
    auto writer = rpc::observability::records::recordio::NewWriter(sink);
    // The chunk adds 12 bytes to these 988, which makes the 1000 that the tests count on; the size
    // check below guards that sum.
    EXPECT_FALSE(writer->WriteRecord(base::Bytes(988, 'r')).err);
    EXPECT_FALSE(writer->Flush());
    *file = base::os::File();
    EXPECT_EQ(std::filesystem::file_size(path), 1000u);
    return path;
  }
  std::string BaseName(const RecordFile& file) { return std::filesystem::path(file.name()).filename().string(); }
  // Whether `file` is positioned at its end: a byte written lands there.
  void ExpectAppendsAt(const RecordFile& file, std::uintmax_t end) {
    // The write changes the file, so sizes are to be checked before this call. From 1000 bytes it
    // must reach 1001; a byte written at the start would leave 1000.
    ASSERT_TRUE(file.file().Write("x", 1));
    EXPECT_EQ(std::filesystem::file_size(file.name()), end + 1);
  }

  base::testutil::TempDir dir_{"record_files_test"};
};

TEST_F(RecordFilesTest, TheOnlyFreeNumberIsTakenWhateverTheRandomStart) {
  const std::string config = Config(3);
  // Both files are one byte too large to reuse, yet their sum of 2097154 stays under the 3145728
  // allowed, so the directory counts as healthy and a new file is made.
  File("traces.0", kOneMiB + 1);
  File("traces.2", kOneMiB + 1);
  // Start 0 is taken and moves on to 1, start 1 fits at once, and start 2 is taken and wraps
  // through 0 to 1.
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    base::rand::ScopedSeed scoped(seed);
    auto file = FindRecordFile(config);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(BaseName(**file), "traces.1") << "seed " << seed;
    EXPECT_EQ((*file)->start_size(), 0);
    // Left in place, this empty file would be reused for the next seed and no number would be
    // searched for.
    std::filesystem::remove((*file)->name());
  }
}

// (A file that another process holds: record_files_posix_test.cc.)
TEST_F(RecordFilesTest, AFileWithinItsLimitIsReusedAtItsEndUnlessAnotherWriterHoldsIt) {
  // Two files, so that the second call below still has a number free.
  const std::string config = Config(2);
  const std::string old = ChunkedFile("traces.0");
  auto file = FindRecordFile(config);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ((*file)->name(), old);
  EXPECT_EQ((*file)->start_size(), 1000);
  ExpectAppendsAt(**file, 1000);
  // While this process holds it, it is not handed out again.
  auto second = FindRecordFile(config);
  // traces.0, now 1001 bytes, passes the size check again, but `file` still holds its lock, so a
  // new file is created under the one number left.
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(BaseName(**second), "traces.1");
}

// What a writer that died in the middle of a write left of a chunk goes before the file is reused.
TEST_F(RecordFilesTest, ATornFileIsCutBackToItsWholeChunksBeforeItIsReused) {
  // The one number allowed is already taken, so a file can come only from reuse.
  const std::string config = Config(1);
  const std::string path = ChunkedFile("traces.0");
  // Five zero bytes behind the chunk stand for the torn end.
  std::filesystem::resize_file(path, 1005);
  base::testutil::LogCapture log;
  auto file = FindRecordFile(config);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ((*file)->start_size(), 1000);
  EXPECT_EQ(std::filesystem::file_size(path), 1000u);
  ExpectAppendsAt(**file, 1000);
  const auto lines = log.lines();
  // Only the level letter and the end of the line are compared; what the logger puts between them
  // is not fixed here.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.starts_with("W") &&
           l.ends_with(base::Sprintf("] Cut %s back to its last whole chunk: 1000 of 1005 bytes kept\n", path));
  })) << ::testing::PrintToString(lines);
}

// Damage that whole chunks follow (here a torn chunk an earlier writer appended behind) is no
// torn end: the file is left whole for the collector, and the writer takes a new file.
TEST_F(RecordFilesTest, AFileDamagedBeforeWholeChunksIsLeftAsItIs) {
  const std::string config = Config(2);
  const std::string path = ChunkedFile("traces.0");
  std::string bytes = base::testutil::ReadFile(path);
  // The first 600 bytes of the chunk, then the whole chunk: 1600 bytes, with the damage at offset
  // 0 and a whole chunk starting at 600.
  bytes = bytes.substr(0, 600) + bytes;
  dir_.Write("traces.0", bytes);
  base::testutil::LogCapture log;
  auto file = FindRecordFile(config);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(BaseName(**file), "traces.1");
  EXPECT_EQ(base::testutil::ReadFile(path), bytes);
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.starts_with("W") && l.ends_with(base::Sprintf("] Failed cutting %s back to its last whole chunk: whole "
                                                           "chunks follow the damage at offset 0; the file is left as "
                                                           "it is\n",
                                                           path));
  })) << ::testing::PrintToString(lines);
}

TEST_F(RecordFilesTest, AnUnhealthyDirectoryGivesNoFile) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> sizes;  // of traces.0, traces.1, ...
    const char* want;
  };
  // Four empty files break the count limit alone. Three full ones keep within the count, but their
  // total equals the limit of 3 × 1048576 bytes, and reaching it is enough to fail.
  const Case cases[] = {
      {"too many files", {0, 0, 0, 0}, "tracingd is unhealthy: too many active files (4 > 3)"},
      {"too large in all", {kOneMiB, kOneMiB, kOneMiB},
       "tracingd is unhealthy: total size of log files too big (3145728 > 3145728)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory for each case, so that the files of one are not counted in the next.
    base::testutil::TempDir dir("record_files_unhealthy");
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      std::filesystem::resize_file(dir.Write(base::Sprintf("traces.%d", i), ""), c.sizes[i]);
    }
    // The configuration may lie beside the record files: its name does not begin with their base
    // name and a dot, so it is not counted.
    const std::string config = WriteConfig(
        dir, base::Sprintf("version: 1 base_dir: %q max_file_size_mb: 1 max_active_files: 3", dir.path().string()),
        "config.pb");
    auto file = FindRecordFile(config);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(), c.want);
  }
}

TEST_F(RecordFilesTest, ABadConfigurationGivesNoFile) {
  struct Case {
    const char* name;
    std::string config;  // a path
    const char* want_prefix;
    bool missing;
  };
  // Building the table writes the files, so they exist before the loop starts. The last one parses
  // but fails the check for required fields, which reports under the same prefix as bytes that do
  // not parse.
  const Case cases[] = {
      {"missing", dir_.Path("absent.pb"), "open ", true},
      {"not a message", dir_.Write("garbage.pb", "\xff\xff\xff"), "parsing ", false},
      {"required field unset", WriteConfig(dir_, "version: 1 base_dir: \"/x\" max_active_files: 3", "partial.pb"),
       "parsing ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = FindRecordFile(c.config);
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().message().starts_with(c.want_prefix)) << file.error().message();
    EXPECT_EQ(IsMissingConfig(file.error()), c.missing);
  }
  // The shared prefix cannot tell those two failures apart, so the message must also name the
  // unset field.
  auto partial = FindRecordFile(dir_.Path("partial.pb"));
  ASSERT_FALSE(partial);
  EXPECT_NE(partial.error().message().find("max_file_size_mb"), std::string::npos) << partial.error().message();
  EXPECT_TRUE(FilesIn(dir_).empty());
}

}  // namespace
}  // namespace debug::tracesink
