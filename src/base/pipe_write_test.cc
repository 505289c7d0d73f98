#include "base/pipe_write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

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

}  // namespace
}  // namespace base
