/*
 * Covers what File and the free functions do alike on each platform, on real files in a temporary
 * folder: reads, exclusive creation, both locks, cuts, path queries, new folders and replacement.
 * The checks go by results and errno values, not by message texts. A Result is true on success
 * while an Error is true on failure, so EXPECT_FALSE on a call that returns an Error means that it
 * worked.
 */
#include "base/os/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/testutil/read_file.h"
#include "base/testutil/temp_dir.h"

namespace base::os {
namespace {

// Gives 0 when the error holds no SystemError, so a comparison with an expected code fails instead
// of reading through null.
int ErrnoIn(const Error& err) {
  const auto* sys = As<SystemError>(err);
  return sys != nullptr ? sys->errno_value : 0;
}

// The mode keeps its default of 0666, so the files made this way are not owner-only.
OpenOptions CreateNew(OpenOptions::Access access) {
  OpenOptions o;
  o.access = access;
  o.create_new = true;
  return o;
}

TEST(FileTest, ReadsWholeAndAtOffsets) {
  base::testutil::TempDir dir("file_test");
  const std::string path = dir.Write("data", "0123456789");
  Result<File> file = File::Open(path);
  ASSERT_TRUE(file) << file.error().message();
  const Result<FileInfo> info = file->Info();
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_TRUE(info->regular);
  EXPECT_EQ(info->size, 10u);
  char buf[16] = {};
  // Four bytes from offset 3 of "0123456789" are "3456".
  Result<std::size_t> n = file->ReadAt(buf, 4, 3);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(std::string(buf, *n), "3456");
  // Sixteen bytes are asked for at offset 8 of 10, so only the last two come back.
  n = file->ReadAt(buf, sizeof buf, 8);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "89");
  // Offset 10 is the file's size: a read there gives 0 bytes and no error.
  n = file->ReadAt(buf, sizeof buf, 10);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  std::string all;
  // The reads at offsets left the position at 0, so this loop sees the whole file: 3, 3, 3 and 1
  // bytes, then 0 at the end.
  for (;;) {
    n = file->Read(buf, 3);
    ASSERT_TRUE(n) << n.error().message();
    if (*n == 0) break;
    all.append(buf, *n);
  }
  EXPECT_EQ(all, "0123456789");
}

TEST(FileTest, CreateNewRefusesAnExistingPathAndMissingOnesAreNotFound) {
  base::testutil::TempDir dir("file_test");
  const std::string path = dir.Path("new");
  {
    // The block closes the new file before the next open, so the refusal below comes from the
    // path's existence alone.
    Result<File> made = File::Open(path, CreateNew(OpenOptions::Access::kReadWrite));
    ASSERT_TRUE(made) << made.error().message();
    ASSERT_TRUE(made->is_open());
    EXPECT_FALSE(made->Sync());
  }
  const Result<File> again = File::Open(path, CreateNew(OpenOptions::Access::kWrite));
  ASSERT_FALSE(again);
  EXPECT_EQ(ErrnoIn(again.error()), EEXIST) << again.error().message();
  const Result<File> missing = File::Open(dir.Path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(ErrnoIn(missing.error()), ENOENT) << missing.error().message();
  EXPECT_FALSE(File().is_open());
}

TEST(FileTest, TheLockIsHeldUntilItsFileCloses) {
  base::testutil::TempDir dir("file_test");
  const std::string path = dir.Write("lock", "");
  // Each File has its own open of the path, and the lock belongs to the open, so one process can
  // stand in for two lockers.
  Result<File> first = File::Open(path);
  Result<File> second = File::Open(path);
  ASSERT_TRUE(first && second);
  ASSERT_FALSE(first->Lock(/*wait=*/false));
  // True here means that the lock was refused; waiting instead would hang the test, as `first`
  // holds it.
  EXPECT_TRUE(second->Lock(/*wait=*/false));
  *first = File();
  // Assigning an empty File closed the first one, which released its lock.
  EXPECT_FALSE(second->Lock(/*wait=*/false));
  // The lock does not keep others from the file's bytes.
  EXPECT_EQ(base::testutil::ReadFile(path), "");
}

// Writes at the position, which a cut leaves where it was: a write past the new end fills the
// gap with zeros.
TEST(FileTest, WritesSeeksToTheEndAndCuts) {
  base::testutil::TempDir dir("file_test");
  OpenOptions create = CreateNew(OpenOptions::Access::kReadWrite);
  Result<File> file = File::Open(dir.Path("data"), create);
  ASSERT_TRUE(file) << file.error().message();
  Result<std::size_t> n = file->Write("01234", 5);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 5u);
  ASSERT_FALSE(file->Truncate(2));
  // The position is still 5 after the cut to 2, so the "x" lands at offset 5: "01", three zero
  // bytes, "x", six bytes in all.
  n = file->Write("x", 1);
  ASSERT_TRUE(n);
  // The length is given because a string made from the literal alone would stop at its first zero
  // byte.
  EXPECT_EQ(base::testutil::ReadFile(dir.Path("data")), std::string("01\0\0\0x", 6));
  Result<std::uint64_t> end = file->SeekToEnd();
  ASSERT_TRUE(end) << end.error().message();
  EXPECT_EQ(*end, 6u);
  // Here the size grows from 6 to 8, which adds two zero bytes.
  ASSERT_FALSE(file->Truncate(8));
  end = file->SeekToEnd();
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 8u);
  EXPECT_FALSE(file->SetMode(0640));

  Result<File> read_only = File::Open(dir.Path("data"));
  ASSERT_TRUE(read_only);
  // Both calls must fail on a read-only file. The expectations differ because Write gives a
  // Result, false on failure, and Truncate an Error, true on failure.
  EXPECT_FALSE(read_only->Write("y", 1));
  EXPECT_TRUE(read_only->Truncate(0));
  // The refused cut left the 8 bytes in place.
  EXPECT_EQ(base::testutil::ReadFile(dir.Path("data")).size(), 8u);
}

TEST(FileTest, TheRecordLockIsHeldUntilItsFileClosesAndKeepsNoReaderOut) {
  base::testutil::TempDir dir("file_test");
  const std::string path = dir.Write("records", "0123456789");
  OpenOptions rw;
  rw.access = OpenOptions::Access::kReadWrite;
  Result<File> first = File::Open(path, rw);
  Result<File> second = File::Open(path, rw);
  ASSERT_TRUE(first && second);
  ASSERT_FALSE(first->TryRecordLock());
  const Error held = second->TryRecordLock();
  ASSERT_TRUE(held);
  // POSIX lets a system report a held record lock by either value.
  EXPECT_TRUE(ErrnoIn(held) == EAGAIN || ErrnoIn(held) == EACCES) << held.message();
  // This read goes through a third open, which the lock must not hinder.
  EXPECT_EQ(base::testutil::ReadFile(path), "0123456789");
  char byte = 0;
  Result<std::size_t> n = second->ReadAt(&byte, 1, 0);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(byte, '0');
  // The holder's position is still 0, as the other File's read moved nothing here, so "a" replaces
  // the first byte, the locked one.
  n = first->Write("a", 1);
  ASSERT_TRUE(n) << n.error().message();
  *first = File();
  EXPECT_FALSE(second->TryRecordLock());
  EXPECT_EQ(base::testutil::ReadFile(path), "a123456789");
}

TEST(FileTest, PathInfoTellsFilesFromFolders) {
  base::testutil::TempDir dir("file_test");
  // dir.Write gives the new file's path, which PathInfo then looks up.
  const Result<FileInfo> file = PathInfo(dir.Write("data", "0123456789"));
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_TRUE(file->regular);
  EXPECT_EQ(file->size, 10u);
  const Result<FileInfo> folder = PathInfo(dir.path().string());
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_FALSE(folder->regular);
  const Result<FileInfo> missing = PathInfo(dir.Path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(ErrnoIn(missing.error()), ENOENT) << missing.error().message();
}

TEST(FileTest, MakeTempDirMakesANewFolderEachTime) {
  base::testutil::TempDir dir("file_test");
  const std::string prefix = dir.Path("peer-");
  const Result<std::string> a = MakeTempDir(prefix);
  const Result<std::string> b = MakeTempDir(prefix);
  ASSERT_TRUE(a && b);
  // The same prefix is used twice, so only the random letters can make the names differ.
  EXPECT_NE(*a, *b);
  for (const std::string& made : {*a, *b}) {
    EXPECT_TRUE(made.starts_with(prefix)) << made;
    EXPECT_EQ(made.size(), prefix.size() + 6) << made;
    EXPECT_TRUE(std::filesystem::is_directory(made)) << made;
  }
  // Only the last folder is made: with the parent "missing" absent the call fails and does not
  // create it.
  const Result<std::string> none = MakeTempDir(dir.Path("missing/peer-"));
  ASSERT_FALSE(none);
  EXPECT_EQ(ErrnoIn(none.error()), ENOENT) << none.error().message();
}

TEST(FileTest, ReplaceFileReplacesTheTarget) {
  base::testutil::TempDir dir("file_test");
  // Both files lie in one folder and so on one file system, which a rename needs.
  const std::string from = dir.Write("STATUS.new", "new");
  const std::string to = dir.Write("STATUS", "old");
  ASSERT_FALSE(ReplaceFile(from, to));
  EXPECT_EQ(base::testutil::ReadFile(to), "new");
  EXPECT_FALSE(std::filesystem::exists(from));
  // The first call moved `from` away, so a second one finds nothing to rename.
  const Error missing = ReplaceFile(from, to);
  EXPECT_EQ(ErrnoIn(missing), ENOENT) << missing.message();
}

// Holds as long as the test program is started with its standard error open.
TEST(FileTest, StandardErrorIsOpen) { EXPECT_TRUE(DescriptorIsOpen(2)); }

}  // namespace
}  // namespace base::os
