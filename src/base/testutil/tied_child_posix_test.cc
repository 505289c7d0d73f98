/*
 * Runs real programs through StartTiedChild and judges them by wait status and output. Together
 * the tests cover the tie to the starting thread, the state a child inherits, the environment
 * merge and failed starts. Each started child is reaped, which the last test relies on when it
 * expects this process to have no children.
 */
#include "base/testutil/tied_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

namespace base::testutil {
namespace {

int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Reads to end of file, which comes only when every write end is closed, so the caller closes its
// own copy first.
std::string ReadAll(int fd) {
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

TEST(TiedChildTest, EndsWithTheThreadThatStartedIt) {
  base::Result<pid_t> child = base::Fail(base::Error("not started"));
  // join ends the starting thread, which sets off the death signal. Left alone, sleep would exit
  // normally after 600 seconds and WIFSIGNALED would be false.
  std::thread([&] { child = StartTiedChild({"sleep", "600"}); }).join();
  ASSERT_TRUE(child) << child.error().message();
  const int status = Reap(*child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(TiedChildTest, GetsItsDescriptorsEnvironmentGroupAndDefaultSignals) {
  // This process ignores SIGPIPE and blocks SIGUSR1; the child's program must see neither.
  struct sigaction old_pipe {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  // cat ends at once because descriptor 0 is /dev/null. Field 5 of the stat file is the process
  // group, which equals the shell's own pid when it leads a group; it goes to descriptor 2, so
  // both Dup actions are tested.
  auto child = StartTiedChild(
      {"/bin/sh", "-c", "echo \"$GREETING\"; grep -E '^Sig(Ign|Blk)' /proc/self/status; cat; cut -d' ' -f5 /proc/$$/stat >&2"},
      {.fds = {ChildFd::Open(0, "/dev/null", O_RDONLY), ChildFd::Dup(out[1], 1), ChildFd::Dup(out[1], 2)},
       .env = {"GREETING=hello", "PATH=/usr/bin:/bin"},
       .own_group = true});
  ::close(out[1]);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  // Checked only after the signal settings are restored, so a failed start does not leave them
  // changed for later tests.
  ASSERT_TRUE(child) << child.error().message();
  const std::string text = ReadAll(out[0]);
  ::close(out[0]);
  const int status = Reap(*child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(text, "hello\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n" + std::to_string(*child) + "\n");
}

TEST(TiedChildTest, EnvironmentWithReplacesTheSettingsItNames) {
  ::setenv("TIED_CHILD_TEST", "outer", 1);
  const std::vector<std::string> env = EnvironmentWith({"TIED_CHILD_TEST=inner", "TIED_CHILD_NEW=1"});
  ::unsetenv("TIED_CHILD_TEST");
  std::vector<std::string> ours;
  for (const std::string& e : env) {
    if (e.starts_with("TIED_CHILD_")) ours.push_back(e);
  }
  // The inherited "outer" entry is gone and the settings stand in the order given.
  EXPECT_EQ(ours, (std::vector<std::string>{"TIED_CHILD_TEST=inner", "TIED_CHILD_NEW=1"}));
  EXPECT_NE(std::find_if(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("PATH="); }), env.end());
}

TEST(TiedChildTest, ProgramsThatCannotStartFailAndLeaveNoChild) {
  // The first and last hold a slash, so they pass Locate and fail in the child's execve; the
  // middle one fails before any fork.
  for (const char* program : {"/nonexistent/program", "no-such-program-on-path", "/dev/null"}) {
    SCOPED_TRACE(program);
    auto child = StartTiedChild({program});
    ASSERT_FALSE(child);
    EXPECT_NE(child.error().message().find(program), std::string::npos) << child.error().message();
    // ECHILD means no child is left, not even a zombie.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

}  // namespace
}  // namespace base::testutil
