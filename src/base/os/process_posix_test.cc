/*
 * Runs real programs of the system through RunProcess and DuplexChild and checks what comes back:
 * output, exit codes, error texts and which processes are still alive. Most tests build a Command,
 * often with Shell, and run it to its end on the test's own thread. The two that end a running
 * child by its context put RunProcess on a second thread and read the result only after joining
 * it. Process ends are checked from outside through waitpid, /proc and pidfds, which ties the
 * tests to Linux.
 */
#include "base/os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/context.h"
#include "base/testutil/temp_dir.h"

namespace base::os {
namespace {

// The environment is empty unless given, so a script gets no PATH from this process and the shell
// finds cat, head or sleep by its own default.
Command Shell(std::string script, std::vector<std::string> env = {}) {
  Command c;
  c.argv = {"/bin/sh", "-c", std::move(script)};
  c.env = std::move(env);
  return c;
}

using base::testutil::TempDir;

// True when `pid` does not run any more: gone, or a zombie waiting for its (other) parent.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No file, or no line in it, means that the process is gone and already reaped.
  if (!std::getline(stat, line)) return true;
  // The name in parentheses may itself hold spaces or parentheses, so the last one counts: in "12
  // (a) b) S 1" the state letter S stands two places after it.
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && (line[paren + 2] == 'Z' || line[paren + 2] == 'X');
}

TEST(ProcessPosixTest, TheChildSeesExactlyItsEnvironmentAndArguments) {
  ::setenv("PROCESS_TEST_LEAK", "leaked", 1);
  Command c;
  c.argv = {"/usr/bin/env"};
  c.env = {"A=1", "B=two words", "EMPTY="};
  auto out = RunProcess(base::Background(), c);
  ASSERT_TRUE(out) << out.error().message();
  // Equality, not a search: PROCESS_TEST_LEAK, set above in this process, would show up as a
  // further line.
  EXPECT_EQ(out->stdout_data, "A=1\nB=two words\nEMPTY=\n");

  c.env.clear();
  out = RunProcess(base::Background(), c);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_data, "");

  // No shell sees the arguments: quotes, variables and separators arrive as written.
  c.argv = {"/usr/bin/printf", "%s|", "$PROCESS_TEST_LEAK", "; echo x", "'q'", "a b"};
  out = RunProcess(base::Background(), c);
  ASSERT_TRUE(out);
  // printf uses its format again for each argument left, so four arguments give four pieces, each
  // closed by a bar; an argument split at its space would give a fifth.
  EXPECT_EQ(out->stdout_data, "$PROCESS_TEST_LEAK|; echo x|'q'|a b|");
  ::unsetenv("PROCESS_TEST_LEAK");
}

TEST(ProcessPosixTest, OutputAndErrorComeBackApart) {
  // The script switches between the two streams, but order is kept only within each of them. The
  // last piece has no newline, and none may be added.
  auto out = RunProcess(base::Background(), Shell("echo out; echo err >&2; echo out2; printf 'tail' >&2"));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_data, "out\nout2\n");
  EXPECT_EQ(out->stderr_data, "err\ntail");
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_FALSE(out->exit_error);
}

TEST(ProcessPosixTest, OutputPastTheCapIsDroppedAndTheChildStillEnds) {
  // 300000 bytes are more than a pipe holds by default, so the child would block in its write if
  // reading stopped at the cap. RunProcess goes on reading and drops what is past it.
  Command c = Shell("head -c 300000 /dev/zero; head -c 10 /dev/zero >&2");
  // The cap counts for each stream by itself: 1000 bytes of standard output are kept and the rest
  // marks it truncated, while the 10 bytes of error fit whole.
  c.max_output = 1000;
  auto out = RunProcess(base::Background(), c);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_data.size(), 1000u);
  EXPECT_TRUE(out->stdout_truncated);
  EXPECT_EQ(out->stderr_data.size(), 10u);
  EXPECT_FALSE(out->stderr_truncated);
}

TEST(ProcessPosixTest, ExitStatuses) {
  struct Case {
    std::string script;
    int code;
    std::string error;
  };
  // A shell that signals itself leaves no exit status, hence the code -1. The text is the system's
  // name for the signal in lower case, so "Killed" becomes "signal: killed".
  const Case cases[] = {
      {"exit 0", 0, ""},
      {"exit 1", 1, "exit status 1"},
      {"exit 255", 255, "exit status 255"},
      {"kill -KILL $$", -1, "signal: killed"},
      {"kill -TERM $$", -1, "signal: terminated"},
  };
  for (const auto& c : cases) {
    auto out = RunProcess(base::Background(), Shell(c.script));
    ASSERT_TRUE(out) << c.script << ": " << out.error().message();
    EXPECT_EQ(out->exit_code, c.code) << c.script;
    EXPECT_EQ(out->exit_error.message(), c.error) << c.script;
  }
}

TEST(ProcessPosixTest, StandardInputIsFedAndAChildThatStopsReadingIsNoFault) {
  // cat stops only at the end of its input, so "done" appears only if RunProcess closes the pipe
  // after the last byte.
  Command c = Shell("cat; echo done >&2");
  // 200003 bytes do not fit into a default pipe, so feeding the input and collecting the output
  // have to take turns; writing it all first would leave both sides blocked.
  c.stdin_data = std::string(200000, 'x') + "end";
  auto out = RunProcess(base::Background(), c);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_data, c.stdin_data);
  EXPECT_EQ(out->stderr_data, "done\n");

  // The child exits without reading: the write fails with EPIPE, which neither ends this
  // process with SIGPIPE nor fails the run.
  c = Shell("exec 0<&-; exit 3");
  // 1 MiB is more than the pipe takes in, so the input cannot simply vanish into its buffer before
  // the child exits.
  c.stdin_data = std::string(1 << 20, 'y');
  out = RunProcess(base::Background(), c);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->exit_code, 3);
}

TEST(ProcessPosixTest, ProgramsAreFoundOnThePathAndStartFailuresAreErrors) {
  Command c;
  // A name without a slash is looked up in this process's PATH; the command's own environment is
  // empty here and plays no part.
  c.argv = {"printf", "found"};
  auto out = RunProcess(base::Background(), c);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_data, "found");

  // The lookup fails before anything is spawned, so this message carries no system error, unlike
  // the next case.
  c.argv = {"no-such-program-here"};
  out = RunProcess(base::Background(), c);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "exec: \"no-such-program-here\": executable file not found in $PATH");

  // A slash skips the lookup and the failure comes from posix_spawn. Its errno is wrapped in the
  // error, so As can still find ENOENT.
  c.argv = {"/nonexistent/program"};
  out = RunProcess(base::Background(), c);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().message().find("exec \"/nonexistent/program\": "), std::string::npos);
  ASSERT_NE(base::As<base::SystemError>(out.error()), nullptr);
  EXPECT_EQ(base::As<base::SystemError>(out.error())->errno_value, ENOENT);

  c.argv.clear();
  EXPECT_FALSE(RunProcess(base::Background(), c));

  TempDir dir("process_test");
  c = Shell("pwd");
  c.dir = dir.path().string();
  out = RunProcess(base::Background(), c);
  ASSERT_TRUE(out);
  // With no PWD handed down the shell asks the system where it is, so the texts match only if the
  // temporary path has no symbolic link in it.
  EXPECT_EQ(out->stdout_data, dir.path().string() + "\n");
}

// The child starts a grandchild, reports both ids through a FIFO and sleeps; the test reads the
// ids (so both surely run), then ends the context.
struct Sleepers {
  // Both ids stay at -1 if the FIFO cannot be opened; real ids are above 0.
  pid_t child = -1, grandchild = -1;
};

// The runner thread writes `result` through the reference, so the caller must keep it alive and
// may read it only after joining `runner`.
Sleepers StartSleepers(const std::string& fifo, std::thread& runner, base::Result<ProcessOutput>& result,
                       const base::ContextPtr& ctx) {
  // The FIFO has to exist before the thread starts, or the shell's redirection would create a
  // plain file in its place.
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  runner = std::thread([&result, ctx, fifo] {
    // $$ is the shell and $! the sleep it put in the background; `wait` keeps the shell alive, so
    // both have to be killed.
    result = RunProcess(ctx, Shell("sleep 1000 & echo $$ $! > " + fifo + "; wait"));
  });
  Sleepers s;
  // Opening a FIFO to read blocks until a writer opens it, which makes this the point where the
  // two threads meet.
  std::ifstream(fifo) >> s.child >> s.grandchild;
  return s;
}

TEST(ProcessPosixTest, TheDeadlineKillsTheChildAndItsGrandchild) {
  auto clock = std::make_shared<base::FakeClock>();
  auto [ctx, cancel] = base::WithTimeout(base::Background(clock), std::chrono::seconds(30));
  TempDir dir("process_test");
  std::thread runner;
  // Starts as a different failure, so a run that never stored its result cannot pass for a
  // deadline.
  base::Result<ProcessOutput> result = base::Fail(base::Error("not run"));
  const Sleepers s = StartSleepers(dir.Path("ids"), runner, result, ctx);
  ASSERT_GT(s.grandchild, 0);
  // Watch the grandchild through a pidfd: it becomes readable when the process ends.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, s.grandchild, 0));
  ASSERT_GE(pidfd, 0);

  // 31 seconds on the fake clock pass the 30 second deadline at once, without a real wait.
  clock->Advance(std::chrono::seconds(31));
  runner.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(base::Is(result.error(), base::kErrDeadlineExceeded)) << result.error().message();

  // The child was reaped by Run: it is no child of this process any more.
  errno = 0;
  // ECHILD tells a reaped child from one that still runs (0) or waits as a zombie (its id).
  EXPECT_EQ(::waitpid(s.child, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  pollfd p{pidfd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 10000), 1);  // bounded: the grandchild was sent SIGKILL
  // The grandchild has to be reaped by another process, so it may still be a zombie here, which
  // Ended accepts.
  EXPECT_TRUE(Ended(s.grandchild));
  ::close(pidfd);
  cancel();
}

TEST(ProcessPosixTest, CancellationEndsTheRun) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  TempDir dir("process_test");
  std::thread runner;
  base::Result<ProcessOutput> result = base::Fail(base::Error("not run"));
  const Sleepers s = StartSleepers(dir.Path("ids"), runner, result, ctx);
  // The ids have been read, so the cancellation meets a running group and not a run that is yet to
  // start.
  cancel();
  runner.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(base::Is(result.error(), base::kErrCanceled));
  EXPECT_EQ(::waitpid(s.child, nullptr, WNOHANG), -1);

  // Here the context has ended before the call, and RunProcess returns at its first check, before
  // it opens a pipe or spawns.
  auto [done, cancel_done] = base::WithCancel(base::Background());
  cancel_done();
  auto out = RunProcess(done, Shell("echo never"));
  ASSERT_FALSE(out);
  EXPECT_TRUE(base::Is(out.error(), base::kErrCanceled));
}

TEST(ProcessPosixTest, ADeadlineThatDoesNotPassLeavesTheChildAlone) {
  auto clock = std::make_shared<base::FakeClock>();
  // The fake clock is never advanced, so the deadline stays ahead and the child's own exit decides
  // the result.
  auto [ctx, cancel] = base::WithTimeout(base::Background(clock), std::chrono::seconds(30));
  auto out = RunProcess(ctx, Shell("echo fine; exit 4"));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_data, "fine\n");
  EXPECT_EQ(out->exit_code, 4);
  cancel();
}

// Two descendants outlive the command, both holding its output: one in a session of its own, one
// left in the command's group. The answer is what the command wrote before it exited; the one in
// its group is killed with it.
TEST(ProcessPosixTest, DescendantsHoldingTheOutputDoNotHoldUpTheAnswer) {
  TempDir dir("process_test");
  const std::string apart = dir.Path("apart"), grouped = dir.Path("grouped");
  // A safety net only: were the run to wait for the descendants, it would fail here.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(20));
  // Both sleepers inherit the output pipes, so neither pipe reaches its end while they run; the
  // answer has to come from the child's exit. setsid takes the first out of the group, beyond the
  // reach of the group's SIGKILL, so the test kills it itself.
  auto out = RunProcess(ctx, Shell("echo answer; echo note >&2; setsid sleep 60 & echo $! > " + apart +
                                     "; sleep 60 & echo $! > " + grouped + "; echo more"));
  cancel();
  auto pid_in = [](const std::string& path) {
    pid_t pid = -1;
    std::ifstream(path) >> pid;
    return pid;
  };
  const pid_t apart_pid = pid_in(apart), grouped_pid = pid_in(grouped);
  ASSERT_GT(apart_pid, 0);
  ASSERT_GT(grouped_pid, 0);
  // This fails if the killed sleeper has already been reaped, so a negative descriptor is no fault
  // and only skips the poll below.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, grouped_pid, 0));
  ::kill(apart_pid, SIGKILL);

  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->stdout_data, "answer\nmore\n");
  EXPECT_EQ(out->stderr_data, "note\n");
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 10000), 1);  // bounded: it was sent SIGKILL
    ::close(pidfd);
  }
  EXPECT_TRUE(Ended(grouped_pid));
}

TEST(ProcessPosixTest, DuplexChildTalksOverItsStandardInputAndOutput) {
  Command c = Shell("while read line; do echo \"got $line\"; done; exit 7");
  auto child = DuplexChild::Start(c);
  ASSERT_TRUE(child) << child.error().message();
  // Write returns an error that is false when all went well, hence ASSERT_FALSE for success; Close
  // and Kill do the same.
  ASSERT_FALSE((*child)->Write("one\ntwo\n"));
  std::string seen;
  char buf[64];
  // One Read may bring less than both answers, so the pieces are joined until all 16 bytes are
  // there.
  while (seen.size() < std::string("got one\ngot two\n").size()) {
    auto n = (*child)->Read(buf, sizeof buf);
    ASSERT_TRUE(n);
    // 0 is the end of the output; without this check a child that died early would keep the loop
    // going for ever.
    ASSERT_GT(*n, 0u);
    seen.append(buf, *n);
  }
  EXPECT_EQ(seen, "got one\ngot two\n");
  EXPECT_FALSE((*child)->Close());  // its input ends, so the loop ends
  auto code = (*child)->Wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 7);
  // The first Wait reaped the child and kept its status, and a second answers from that.
  EXPECT_EQ(*(*child)->Wait(), 7);
  base::Error again = (*child)->Close();
  EXPECT_TRUE(base::Is(again, kErrAlreadyClosed));
  EXPECT_EQ(again.message(), "close |0: file already closed");
  EXPECT_TRUE((*child)->Kill());  // already reaped
}

TEST(ProcessPosixTest, DuplexChildThatEndsGivesEndOfOutputAndWriteErrors) {
  auto child = DuplexChild::Start(Shell("exit 0"));
  ASSERT_TRUE(child);
  char buf[8];
  // Blocks until the child exits. The end comes because Start closed this process's own copy of
  // the pipe's writing end.
  auto n = (*child)->Read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  ASSERT_TRUE((*child)->Wait());
  // After Wait the reading end is surely closed, so the write fails with an error in place of a
  // SIGPIPE.
  base::Error err = (*child)->Write(std::string(1 << 20, 'z'));
  EXPECT_TRUE(err);
  EXPECT_NE(err.message().find("write |1: "), std::string::npos);
}

TEST(ProcessPosixTest, DroppingADuplexChildKillsAndReapsIt) {
  pid_t pid;
  {
    // `exec` puts sleep in the shell's place, so the id belongs to the sleeper itself.
    auto child = DuplexChild::Start(Shell("exec sleep 1000"));
    ASSERT_TRUE(child);
    pid = (*child)->pid();
    EXPECT_FALSE(Ended(pid));
  }
  errno = 0;
  // Leaving the scope ran the destructor, which kills the group and waits, so no zombie is left to
  // find.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(Ended(pid));

  auto killed = DuplexChild::Start(Shell("exec sleep 1000"));
  ASSERT_TRUE(killed);
  EXPECT_FALSE((*killed)->Kill());
  // Kill only sends the signal; Wait reaps the child and gives -1, as no exit status exists.
  auto code = (*killed)->Wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, -1);
}

TEST(ProcessPosixTest, EnvironListsThisProcesssEnvironment) {
  ::setenv("PROCESS_TEST_SEEN", "yes=really", 1);
  const auto env = Environ();
  // The value has an equals sign of its own, so the entry must come back whole.
  EXPECT_NE(std::find(env.begin(), env.end(), "PROCESS_TEST_SEEN=yes=really"), env.end());
  ::unsetenv("PROCESS_TEST_SEEN");
}

}  // namespace
}  // namespace base::os
