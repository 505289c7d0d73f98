// The binary log on POSIX disks: a file system that runs out of room (the process's file size
// limit, base::testutil::FileSizeLimit, which Windows has no counterpart of), and the files' POSIX
// permissions and the symbolic link to the newest one (on Windows links need rights that a user
// seldom has, and files have no permission bits).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/log/log_file.h"
#include "base/log/settings.h"
#include "base/testutil/file_size_limit.h"
#include "rpc/observability/records/binarylog/binarylog.h"
#include "rpc/observability/records/binarylog/testing/binarylog_testing.h"

namespace rpc::observability::records::binarylog {
namespace {

using BinaryLogPosixTest = testing::BinaryLogDiskFixture;
using testing::BinaryLogFileRecords;

// A disk that refuses the bytes of a file the size limit closes: the file stays open with its
// entries held, later entries join it, and Flush says why until the disk takes them; then the
// file closes whole and the next entry starts a new one. (A file closed regardless would have
// lost them while later files, with room, flushed without a word.)
TEST_F(BinaryLogPosixTest, AFileWhoseLastEntriesTheDiskRefusesClosesOnlyOnceTheyAreIn) {
  base::log::TheSettings().max_log_bytes.store(20000);
  Log log = New(Severity::kInfo);
  const std::string payload(10000, 'x');
  const auto write = [&](int i) {
    return log.Write(i, 0, 0, base::AsBytes(payload), "big", base::TimePoint(std::chrono::seconds(1700000000 + i)));
  };
  {
    // Room for the header and the first entry, not for the second, which reaches the limit.
    base::testutil::FileSizeLimit full(15000);
    ASSERT_FALSE(write(1));
    ASSERT_FALSE(write(2));
    ASSERT_FALSE(write(3));
    const base::Error refused = log.w->Flush();
    ASSERT_TRUE(refused);
    EXPECT_NE(refused.message().find("File too large"), std::string::npos) << refused.message();
    EXPECT_EQ(Files().size(), 1u);
  }
  ASSERT_FALSE(log.w->Flush());
  ASSERT_FALSE(write(4));
  ASSERT_FALSE(log.w->Flush());

  const auto files = Files();
  ASSERT_EQ(files.size(), 2u);
  std::vector<std::uint64_t> threads[2];
  for (int f = 0; f < 2; ++f) {
    const auto records = BinaryLogFileRecords(files[f], dir_);
    ASSERT_FALSE(records.empty()) << files[f];
    for (std::size_t i = 0; i < records.size(); ++i) {
      BinaryLogEntry entry;
      ASSERT_TRUE(entry.ParseFromString(records[i])) << files[f];
      EXPECT_EQ(entry.has_header(), i == 0) << files[f] << " record " << i;
      if (i > 0) threads[f].push_back(entry.threadid());
    }
  }
  EXPECT_EQ(threads[0], (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(threads[1], std::vector<std::uint64_t>{4});
}

// Call headers and payloads are the owner's alone, and the link names the newest file.
TEST_F(BinaryLogPosixTest, FilesAreForTheOwnerAloneAndTheLinkNamesTheNewest) {
  base::log::TheSettings().max_log_bytes.store(0);
  Log log = New(Severity::kInfo);
  const base::TimePoint t{std::chrono::seconds(1700000000)};
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(log.Write(i, 0, 0, base::AsBytes("payload"), "rpc_logentry", t)) << i;
  ASSERT_FALSE(log.w->Flush());

  const auto files = Files();
  ASSERT_EQ(files.size(), 3u);
  for (const std::string& file : files) {
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << file;
  }
  const std::string link = dir_.Path("logs") + "/" + base::log::TheFileNames().program + ".BINARY_INFO";
  EXPECT_EQ(std::filesystem::read_symlink(link), std::filesystem::path(log.w->Filename()).filename());
}

}  // namespace
}  // namespace rpc::observability::records::binarylog
