// Record files beside other processes and planted files: another process's POSIX record lock
// keeps a file from this writer, and what a umask, a symbolic link or a FIFO would do to a new
// or reused file. (Windows has neither POSIX record locks nor FIFOs, and no umask.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/testutil/temp_dir.h"
#include "debug/tracesink/record_files.h"
#include "debug/tracesink/testing/tracesink_testing.h"

namespace debug::tracesink {
namespace {

class RecordFilesPosixTest : public ::testing::Test {
 protected:
  // A configuration of `files` files of 1 MiB in the test's directory.
  std::string PosixConfig(int files) {
    return testing::WriteConfig(
        dir_, base::Sprintf("version: 1 base_dir: %q max_file_size_mb: 1 max_active_files: %d", dir_.path().string(), files),
        "config.pb");
  }
  // An empty record file.
  std::string EmptyFile(std::string_view name) { return dir_.Write(name, ""); }
  std::string NameOf(const RecordFile& file) { return std::filesystem::path(file.name()).filename().string(); }

  base::testutil::TempDir dir_{"record_files_posix_test"};
};

TEST_F(RecordFilesPosixTest, AFileThatAnotherProcessLocksIsNotReused) {
  const std::string config = PosixConfig(2);
  testing::LockHolder holder({EmptyFile("traces.0")});
  auto file = FindRecordFile(config);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(NameOf(**file), "traces.1");
}

TEST_F(RecordFilesPosixTest, EveryFileHeldMeansNoFile) {
  const std::string config = PosixConfig(3);
  testing::LockHolder holder({EmptyFile("traces.0"), EmptyFile("traces.1"), EmptyFile("traces.2")});
  auto file = FindRecordFile(config);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "maximum number of files already in use");
}

// New files are the writer's to write and its group's to read, under any umask (0 would leave a
// file made 0666 writable by every local user; 077 would hide it from the collector's group).
TEST_F(RecordFilesPosixTest, NewFilesAreForTheOwnerAndItsGroupAndNothingPlantedIsWrittenThrough) {
  const std::string victim = EmptyFile("victim");
  std::filesystem::create_symlink(victim, dir_.Path("traces.0"));
  ASSERT_EQ(::mkfifo(dir_.Path("traces.1").c_str(), 0600), 0);
  // Reuse reads a file before it writes: a link to an endless file is never read.
  std::filesystem::create_symlink("/dev/zero", dir_.Path("traces.3"));
  const std::string config = PosixConfig(4);

  for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
    SCOPED_TRACE(base::Sprintf("umask %o", mask));
    const mode_t old_mask = ::umask(mask);
    auto file = FindRecordFile(config);
    ::umask(old_mask);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(NameOf(**file), "traces.2");
    struct stat st {};
    ASSERT_EQ(::stat((*file)->name().c_str(), &st), 0);
    EXPECT_EQ(base::Sprintf("%o", st.st_mode & 07777), "640");
    ASSERT_TRUE((*file)->file().Write("x", 1));
    EXPECT_EQ(std::filesystem::file_size(victim), 0u);
    std::filesystem::remove((*file)->name());
  }
}

}  // namespace
}  // namespace debug::tracesink
