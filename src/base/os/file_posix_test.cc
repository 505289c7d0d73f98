// What POSIX has beyond Windows: symbolic links made by any user, FIFOs, descriptor flags, record
// locks that other processes' fcntl locks see.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "base/os/file.h"
#include "base/testutil/temp_dir.h"

namespace base::os {
namespace {

TEST(FilePosixTest, NoFollowRefusesALinkAndDescriptorsCloseOnExec) {
  base::testutil::TempDir dir("file_posix_test");
  const std::string target = dir.Write("target", "x");
  const std::string link = dir.Path("link");
  std::filesystem::create_symlink(target, link);
  OpenOptions no_follow;
  no_follow.no_follow = true;
  const Result<File> refused = File::Open(link, no_follow);
  ASSERT_FALSE(refused);
  const auto* sys = As<SystemError>(refused.error());
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->errno_value, ELOOP);
  // The same link opens without no_follow, so the refusal above came from the option and not from
  // a broken link.
  const Result<File> followed = File::Open(link);
  ASSERT_TRUE(followed);
  EXPECT_NE(::fcntl(followed->fd(), F_GETFD) & FD_CLOEXEC, 0);
  OpenOptions create;
  create.access = OpenOptions::Access::kWrite;
  create.create_new = true;
  create.mode = 0600;
  const Result<File> made = File::Open(dir.Path("made"), create);
  ASSERT_TRUE(made);
  struct stat st {};
  ASSERT_EQ(::fstat(made->fd(), &st), 0);
  // The usual umask takes only group and other bits, which 0600 does not have: 0600 & ~022 is
  // still 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FilePosixTest, PathInfoFollowsALink) {
  base::testutil::TempDir dir("file_posix_test");
  const std::string link = dir.Path("link");
  std::filesystem::create_symlink(dir.Write("target", "0123"), link);
  const Result<FileInfo> info = PathInfo(link);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_TRUE(info->regular);
  // Four bytes is the length of the target's "0123"; the link's own size would be the length of
  // the path it holds.
  EXPECT_EQ(info->size, 4u);
}

// What another process sees with F_SETLK: the first byte taken, the rest free. (An OFD lock and a
// traditional one conflict even within one process.)
TEST(FilePosixTest, TheRecordLockIsTheFirstBytesFcntlLock) {
  base::testutil::TempDir dir("file_posix_test");
  const std::string path = dir.Write("records", "0123");
  OpenOptions rw;
  rw.access = OpenOptions::Access::kReadWrite;
  // Two opens give two open file descriptions. The lock belongs to the description, so the two
  // conflict although one process holds both.
  const Result<File> held = File::Open(path, rw);
  const Result<File> other = File::Open(path, rw);
  ASSERT_TRUE(held && other);
  // An Error is true when it holds a failure, so ASSERT_FALSE here means that the lock was taken.
  ASSERT_FALSE(held->TryRecordLock());
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  // Start 0 and length 1 cover the very byte that `held` has locked.
  EXPECT_NE(::fcntl(other->fd(), F_SETLK, &lock), 0);
  // Moved to the second byte, the same request meets no lock and succeeds.
  lock.l_start = 1;
  EXPECT_EQ(::fcntl(other->fd(), F_SETLK, &lock), 0) << errno;
}

TEST(FilePosixTest, AClosedDescriptorIsNotOpen) {
  // A duplicate gives the test a descriptor of its own to close, so standard error stays open.
  const int fd = ::dup(2);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(DescriptorIsOpen(fd));
  ::close(fd);
  // Nothing may be opened between the close and this check, since a new descriptor could get the
  // same number.
  EXPECT_FALSE(DescriptorIsOpen(fd));
}

TEST(FilePosixTest, NoWaitOpensAFifoWithoutAWriter) {
  base::testutil::TempDir dir("file_posix_test");
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  OpenOptions no_wait;
  no_wait.no_wait = true;
  // Without O_NONBLOCK a read-only open of a FIFO waits for a writer, and the test would hang
  // here.
  const Result<File> file = File::Open(fifo, no_wait);
  ASSERT_TRUE(file) << file.error().message();
  const Result<FileInfo> info = file->Info();
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->regular);
  EXPECT_NE(::fcntl(file->fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_FALSE(file->SetBlocking());
  // The flag was seen set before SetBlocking, so its absence now is that call's work.
  EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace base::os
