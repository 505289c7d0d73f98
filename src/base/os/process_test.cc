// Children of every platform: the test tree's own child program (testdata/process_test_child.cc).
#include "base/os/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/context.h"
#include "base/format.h"
#include "base/testutil/child.h"
#include "base/testutil/process_end.h"
#include "base/testutil/temp_dir.h"

namespace base::os {
namespace {

using base::testutil::AwaitProcessEnd;
using base::testutil::TempDir;

// The arguments follow the program's path, and the first one picks what the child does, such as
// "exit" or "sleep". The environment is empty unless given.
Command Child(std::vector<std::string> args, std::vector<std::string> env = {}) {
  Command c;
  c.argv = {base::testutil::BuiltProgram("process_test_child")};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env = std::move(env);
  return c;
}

// A newline at the end adds no empty line: "a\nb\n" gives two lines, and so does "a\nb".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ProcessTest, ArgumentsArriveAsWrittenWithNoShellBetween) {
  // These are the hard cases for a platform that passes one command line in place of a list: an
  // empty argument, a backslash at the end, backslashes before a quote, and characters that a
  // shell would act on.
  const std::vector<std::string> args = {"plain",      "two words", "",          "say \"hi\"", "C:\\dir\\",
                                         "a\\\\\"b c", "$HOME",     "%PATH%",    "; echo x",   "'q'",
                                         "tab\there",  "a&b|c>d"};
  std::vector<std::string> argv = {"args"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = RunProcess(base::Background(), Child(argv));
  ASSERT_TRUE(out) << out.error().message();
  std::string want;
  // The brackets make an empty argument visible as "[]" and show spaces or tabs lost at either
  // end.
  for (const std::string& a : args) want += "[" + a + "]\n";
  EXPECT_EQ(out->stdout_data, want);
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_FALSE(out->exit_error);
}

TEST(ProcessTest, TheChildSeesOnlyTheEnvironmentItIsGiven) {
  auto out = RunProcess(base::Background(), Child({"env"}, {"A=1", "B=two words", "EMPTY="}));
  ASSERT_TRUE(out) << out.error().message();
  // Windows puts a few of its own after them (SystemRoot, SystemDrive; wine its WINE... ones).
  std::vector<std::string> seen = Lines(out->stdout_data);
  // Keeps the first three lines at most. The minimum matters, as a plain resize to 3 would pad a
  // shorter list with empty strings.
  seen.resize(std::min<std::size_t>(seen.size(), 3));
  EXPECT_EQ(seen, (std::vector<std::string>{"A=1", "B=two words", "EMPTY="})) << out->stdout_data;

  // This process's own variables do not leak into an empty environment.
  const std::vector<std::string> ours = Environ();
  // Makes sure that there is a PATH to leak; without one the last check would pass and prove
  // nothing.
  ASSERT_TRUE(std::any_of(ours.begin(), ours.end(), [](const std::string& e) { return e.starts_with("PATH="); }));
  out = RunProcess(base::Background(), Child({"env"}));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_data.find("PATH="), std::string::npos) << out->stdout_data;
}

TEST(ProcessTest, OutputAndErrorComeBackApartUnderTheirCap) {
  // Asks for 300000 bytes on standard output and 10 on standard error, each stream with a letter
  // of its own, so a mix-up would show in the content as well as in the sizes.
  Command c = Child({"write", "300000", "10"});
  // Counts for each stream alone, so only the first is cut and marked as truncated.
  c.max_output = 1000;
  auto out = RunProcess(base::Background(), c);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_data, std::string(1000, 'o'));
  EXPECT_TRUE(out->stdout_truncated);
  EXPECT_EQ(out->stderr_data, std::string(10, 'e'));
  EXPECT_FALSE(out->stderr_truncated);
  EXPECT_EQ(out->exit_code, 0);
}

// On Windows a read of 0 bytes from a child's pipe is its write of 0 bytes, not the pipe's end.
// wine drops such writes, so there only the reads over a message-type pipe show it
// (internal/pipe_windows_test.cc).
TEST(ProcessTest, AWriteOfNoBytesDoesNotEndTheOutput) {
  // The empty string in the middle is the write of no bytes; "two" arrives only if reading goes on
  // past it.
  const std::vector<std::string> writes = {"writes", "one\n", "", "two\n"};
  auto out = RunProcess(base::Background(), Child(writes));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_data, "one\ntwo\n");
  EXPECT_EQ(out->exit_code, 0);

  // The same again over DuplexChild, where a Read of 0 tells the caller that the output has ended.
  // An empty write handed on as 0 would stop the loop after "one".
  auto child = DuplexChild::Start(Child(writes));
  ASSERT_TRUE(child) << child.error().message();
  std::string seen;
  char buf[64];
  for (auto n = (*child)->Read(buf, sizeof buf); n && *n > 0; n = (*child)->Read(buf, sizeof buf)) seen.append(buf, *n);
  EXPECT_EQ(seen, "one\ntwo\n");
  EXPECT_EQ(*(*child)->Wait(), 0);
}

TEST(ProcessTest, ExitStatuses) {
  // 255 is the highest exit status that POSIX hands to a plain wait. Code 0 goes with an empty
  // error, whose message is the empty string.
  const struct {
    std::string code;
    int want;
    std::string error;
  } cases[] = {{"0", 0, ""}, {"1", 1, "exit status 1"}, {"255", 255, "exit status 255"}};
  for (const auto& c : cases) {
    auto out = RunProcess(base::Background(), Child({"exit", c.code}));
    ASSERT_TRUE(out) << c.code << ": " << out.error().message();
    EXPECT_EQ(out->exit_code, c.want);
    EXPECT_EQ(out->exit_error.message(), c.error);
  }
}

TEST(ProcessTest, StandardInputIsFedAndAChildThatDoesNotReadItIsNoFault) {
  Command c = Child({"echo"});
  // 200003 bytes are more than a pipe usually holds, so the child's echo has to be read while its
  // input is still being written.
  c.stdin_data = std::string(200000, 'x') + "end";
  auto out = RunProcess(base::Background(), c);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_data, c.stdin_data);
  EXPECT_EQ(out->stderr_data, "done");

  c = Child({"exit", "3"});
  // 1 MiB cannot all slip into the pipe before the child exits, so the run meets a closed input
  // midway and must still report the exit code.
  c.stdin_data = std::string(1 << 20, 'y');
  out = RunProcess(base::Background(), c);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->exit_code, 3);
}

TEST(ProcessTest, WorkingDirectoryAndStartFailures) {
  TempDir dir("process_test");
  Command c = Child({"cwd"});
  c.dir = dir.path().string();
  auto out = RunProcess(base::Background(), c);
  ASSERT_TRUE(out) << out.error().message();
  // Asks whether both paths lead to the same directory, so a symbolic link or another spelling of
  // the path does no harm. With no output, at(0) throws and the test fails.
  EXPECT_TRUE(std::filesystem::equivalent(Lines(out->stdout_data).at(0), dir.path())) << out->stdout_data;

  // A full path is not searched for, so the failure comes from the start itself and carries a
  // system error with ENOENT.
  c.argv = {dir.Path("no-such-program")};
  out = RunProcess(base::Background(), c);
  ASSERT_FALSE(out);
  // The path goes through Quote because the message shows it quoted, with characters such as
  // backslashes escaped.
  EXPECT_TRUE(out.error().message().starts_with("exec " + base::Quote(c.argv[0]) + ": ")) << out.error().message();
  ASSERT_NE(base::As<base::SystemError>(out.error()), nullptr);
  EXPECT_EQ(base::As<base::SystemError>(out.error())->errno_value, ENOENT);

  c.argv = {"no-such-program-here"};
  out = RunProcess(base::Background(), c);
  ASSERT_FALSE(out);
  // Only the start is compared, since the rest names the search path in the platform's own way
  // ("$PATH" on POSIX).
  EXPECT_TRUE(out.error().message().starts_with("exec: \"no-such-program-here\": executable file not found in "))
      << out.error().message();

  c.argv.clear();
  EXPECT_FALSE(RunProcess(base::Background(), c));
  // Both ways to start a child refuse an empty command, which has no program name to look up.
  EXPECT_FALSE(DuplexChild::Start(c));
}

// The ids that the child's "grandchild" mode put into `path`, once it has (30 s at most).
std::pair<std::int64_t, std::int64_t> AwaitIds(const std::string& path) {
  std::int64_t child = -1, grandchild = -1;
  // 3000 tries 10 ms apart make the 30 s. Each try opens the file anew, and a file that holds only
  // the first id fails the second extraction and is read again.
  for (int i = 0; i < 3000 && !(std::ifstream(path) >> child >> grandchild); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After the last failed try the second id is not above 0, which is what the caller tests for.
  return {child, grandchild};
}

TEST(ProcessTest, TheDeadlineKillsTheChildAndWhatItStarted) {
  auto clock = std::make_shared<base::FakeClock>();
  auto [ctx, cancel] = base::WithTimeout(base::Background(clock), std::chrono::seconds(30));
  TempDir dir("process_test");
  // Starts as a failure of another kind, so a result that was never stored cannot be taken for the
  // deadline.
  base::Result<ProcessOutput> result = base::Fail(base::Error("not run"));
  // The thread writes `result` by reference, so it is read only after join. `ctx` is copied into
  // the lambda, and the copy keeps the context alive for the run.
  std::thread runner([&, ctx = ctx] { result = RunProcess(ctx, Child({"grandchild", dir.Path("ids")})); });
  const auto [child, grandchild] = AwaitIds(dir.Path("ids"));
  if (grandchild <= 0) {
    // The run is ended before the test fails, so that its thread is not left running.
    clock->Advance(std::chrono::seconds(31));
    runner.join();
    FAIL() << "the child wrote no ids: " << (result ? std::string("it ran") : result.error().message());
  }
  // A wait of 0 ms only asks about now: the grandchild must still run, or its end after the
  // deadline would prove nothing.
  EXPECT_FALSE(AwaitProcessEnd(grandchild, std::chrono::milliseconds(0)));

  // Moves the fake clock past the 30 second deadline in one step; the run ends without a real
  // wait.
  clock->Advance(std::chrono::seconds(31));
  runner.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(base::Is(result.error(), base::kErrDeadlineExceeded)) << result.error().message();
  EXPECT_TRUE(AwaitProcessEnd(child, std::chrono::seconds(10)));
  // The grandchild is not this process's to reap, so its end is awaited with a limit and not taken
  // as done when the run returns.
  EXPECT_TRUE(AwaitProcessEnd(grandchild, std::chrono::seconds(10)));
  cancel();
}

TEST(ProcessTest, CancellationEndsTheRun) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Result<ProcessOutput> result = base::Fail(base::Error("not run"));
  // Nothing waits for the child to be up, so the cancellation may come before the spawn or after
  // it. RunProcess must report kErrCanceled either way.
  std::thread runner([&, ctx = ctx] { result = RunProcess(ctx, Child({"sleep"})); });
  cancel();
  runner.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(base::Is(result.error(), base::kErrCanceled)) << result.error().message();

  // A context that has already ended starts nothing.
  auto out = RunProcess(ctx, Child({"exit", "0"}));
  ASSERT_FALSE(out);
  EXPECT_TRUE(base::Is(out.error(), base::kErrCanceled));
}

TEST(ProcessTest, DuplexChildTalksOverItsStandardInputAndOutput) {
  auto child = DuplexChild::Start(Child({"lines"}));
  ASSERT_TRUE(child) << child.error().message();
  // False means no error, so success is asserted with ASSERT_FALSE, here and for Close and Kill
  // below.
  ASSERT_FALSE((*child)->Write("one\ntwo\n"));
  const std::string want = "got one\ngot two\n";
  std::string seen;
  char buf[64];
  // The two answers may come in one Read or in several, so pieces are joined up to the 16 bytes of
  // `want`.
  while (seen.size() < want.size()) {
    auto n = (*child)->Read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().message();
    // A Read of 0 is the end of the output; going on after it would loop for ever.
    ASSERT_GT(*n, 0u);
    seen.append(buf, *n);
  }
  EXPECT_EQ(seen, want);
  EXPECT_FALSE((*child)->Close());  // its input ends, so it ends
  auto code = (*child)->Wait();
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(*code, 7);
  // The status is kept after the first Wait, so asking again gives the same code.
  EXPECT_EQ(*(*child)->Wait(), 7);
  EXPECT_TRUE(base::Is((*child)->Close(), kErrAlreadyClosed));
  // True is an error here: once the child has been waited for, its id may belong to another
  // process, and Kill must refuse.
  EXPECT_TRUE((*child)->Kill());  // already waited for
}

TEST(ProcessTest, ADuplexChildThatEndsGivesEndOfOutputAndWriteErrors) {
  auto child = DuplexChild::Start(Child({"exit", "0"}));
  ASSERT_TRUE(child) << child.error().message();
  char buf[8];
  // Blocks until the child has exited and its end of the pipe is closed, then gives 0 bytes and no
  // error.
  auto n = (*child)->Read(buf, sizeof buf);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 0u);
  ASSERT_TRUE((*child)->Wait());
  // Wait has returned, so nobody reads the input any more, and the write must come back as an
  // error and not end this process.
  const base::Error err = (*child)->Write(std::string(1 << 20, 'z'));
  EXPECT_TRUE(err.message().starts_with("write |1: ")) << err.message();
}

TEST(ProcessTest, KillingOrDroppingADuplexChildEndsWhatItStarted) {
  std::int64_t child_pid = -1, grandchild = -1;
  {
    // With "-" in place of a path the child writes its two ids to standard output, so no file has
    // to be polled.
    auto child = DuplexChild::Start(Child({"grandchild", "-"}));
    ASSERT_TRUE(child) << child.error().message();
    std::string ids;
    char c;
    // Reads byte by byte up to the newline, because the child stays alive afterwards and its
    // output does not end by itself.
    while (ids.find('\n') == std::string::npos) {
      auto n = (*child)->Read(&c, 1);
      ASSERT_TRUE(n && *n == 1);
      ids += c;
    }
    std::istringstream(ids) >> child_pid >> grandchild;
    // The id the child reports is the one that was started, so no other process, such as a shell,
    // stands between.
    ASSERT_EQ(child_pid, (*child)->pid());
    EXPECT_FALSE(AwaitProcessEnd(grandchild, std::chrono::milliseconds(0)));
  }
  // The scope has ended with no call of Kill or Wait, so dropping the object alone must have ended
  // both processes.
  EXPECT_TRUE(AwaitProcessEnd(child_pid, std::chrono::seconds(10)));
  EXPECT_TRUE(AwaitProcessEnd(grandchild, std::chrono::seconds(10)));

  auto killed = DuplexChild::Start(Child({"sleep"}));
  ASSERT_TRUE(killed) << killed.error().message();
  EXPECT_FALSE((*killed)->Kill());
  auto code = (*killed)->Wait();
  ASSERT_TRUE(code) << code.error().message();
  // A killed child has no exit code of its own, and Wait reports -1 for it.
  EXPECT_EQ(*code, -1);
}

}  // namespace
}  // namespace base::os
