#include "base/pipe_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

namespace base {
namespace {

// A reader that is gone is EPIPE for the writer, which lives on with no SIGPIPE left pending.
TEST(WriteNoSigpipe, AClosedReaderIsEpipeNotASignal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(WriteNoSigpipe(fds[1], "ab", 2), 2);
  ::close(fds[0]);
  EXPECT_EQ(WriteNoSigpipe(fds[1], "cd", 2), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

// A reader that leaves while a long write waits for room: the write returns the bytes that went
// through, and the SIGPIPE the kernel raised with them does not end the process.
TEST(WriteNoSigpipe, AReaderLeavingDuringAPartialWriteIsNoSignal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int room = ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(room, 0);
  const std::string data(4 * room, 'x');
  ssize_t written = 0;
  std::thread writer([&] { written = WriteNoSigpipe(fds[1], data.data(), data.size()); });
  // Once the pipe is full the writer's call has put bytes through and waits for room.
  for (int queued = 0; queued < room;) ASSERT_EQ(::ioctl(fds[0], FIONREAD, &queued), 0);
  ::close(fds[0]);
  writer.join();
  EXPECT_EQ(written, room);
  ::close(fds[1]);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

}  // namespace
}  // namespace base
