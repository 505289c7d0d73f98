// The binary log as the tool runs it: the exit flush on every way out, the remote writer that
// falls back with one WARNING, and refused environment and option values.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/testutil/child.h"
#include "base/testutil/temp_dir.h"

namespace rpc {
namespace {

using base::testutil::ChildRun;

const std::vector<std::string> kBinaryLogToolVariables = {"DEFAULT_BINARYINFO_GENERATION", "DEFAULT_BINARYINFO_TO_TOVRASK",
                                                          "HALVANE_DISKLESS_MODE", "OSTREL_TASK_HANDLE"};

// Runs the tool with its logs going to `dir`.
ChildRun RunToolLoggingTo(const base::testutil::TempDir& dir, std::vector<std::string> args,
                          const std::vector<std::string>& env = {}) {
  // The log directory comes before the caller's arguments, so c.args.back() in the tests below is
  // still the last option on the command line.
  std::vector<std::string> argv = {base::testutil::BuiltProgram("ferrovault-attest"), "-log_dir=" + dir.Path("")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> full_env = {"TEST_TMPDIR=" + dir.Path(""), "TMPDIR=" + dir.Path("")};
  full_env.insert(full_env.end(), env.begin(), env.end());
  return base::testutil::RunChild(argv, full_env, kBinaryLogToolVariables);
}

// Looks for the text anywhere in a file name, and only at direct entries of the directory, since
// this iterator does not descend into subdirectories.
bool HasBinaryLogFile(const base::testutil::TempDir& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().filename().string().find("BINARY") != std::string::npos) return true;
  }
  return false;
}

TEST(BinaryLogToolTest, EveryExitFlushesQuietlyAndCreatesNoFile) {
  const struct {
    std::vector<std::string> args;
    // The expected codes differ by case: -help leaves with 2, the other two with 0.
    int exit_code;
  } cases[] = {{{"-version"}, 0}, {{"-only_check_args"}, 0}, {{"-help"}, 2}};
  for (const auto& c : cases) {
    // A fresh directory for each case keeps a file left by one run from being counted against the
    // next.
    base::testutil::TempDir dir("binarylog_tool");
    const ChildRun run = RunToolLoggingTo(dir, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args[0] << " " << run.how;
    for (const char* text : {"binary log", "rpc: "}) {
      // Both output streams are joined, so the text is caught whichever one it was written to.
      EXPECT_EQ((run.out + run.err).find(text), std::string::npos) << c.args[0] << ": " << text;
    }
    EXPECT_FALSE(HasBinaryLogFile(dir)) << c.args[0];
  }
}

TEST(BinaryLogToolTest, TheRemoteWriterFallsBackWithOneWarningUnlessBinaryLoggingIsOff) {
  base::testutil::TempDir dir("binarylog_tool");
  // This run without the remote writer is the baseline: the fallback must leave the exit code as
  // it is here, whatever that code is.
  const ChildRun plain = RunToolLoggingTo(dir, {"-only_check_args"});
  const ChildRun remote = RunToolLoggingTo(dir, {"-only_check_args", "-binarylog_to_tovrask"});
  EXPECT_EQ(remote.exit_code, plain.exit_code) << remote.how;
  // Starts at the bracket that closes the log line's prefix, so the varying part before it does
  // not matter; the newline pins the end of the message.
  const std::string warning =
      "] Can't create tovrask-backed binary log writer: tovrask binary logs hooks are not installed\n";
  EXPECT_NE(remote.err.find(warning), std::string::npos) << remote.err;
  // The first and last match being the same place means one occurrence. The check above is needed
  // with it, because two failed searches would compare equal as well.
  EXPECT_EQ(remote.err.find(warning), remote.err.rfind(warning));
  EXPECT_NE(remote.err.find(": W"), std::string::npos) << remote.err;  // a WARNING line
  // The environment asks for it too; with binary logging off the flush does nothing at all.
  const ChildRun from_env = RunToolLoggingTo(dir, {"-only_check_args"}, {"DEFAULT_BINARYINFO_TO_TOVRASK=true"});
  EXPECT_NE(from_env.err.find(warning), std::string::npos) << from_env.err;
  // The remote writer is still requested here, so the run shows that switching binary logging off
  // wins over that request.
  const ChildRun off = RunToolLoggingTo(dir, {"-only_check_args", "-binarylog_to_tovrask", "-norpc_binarylog"});
  EXPECT_EQ(off.exit_code, 0) << off.how;
  // Stricter than looking for the missing warning: nothing at all may reach the error stream.
  EXPECT_EQ(off.err, "");
}

// A bad environment value ends the tool with 1, even under -version, while a bad option value ends
// it with 2. In the list "client, server" the space belongs to the second item, which is why the
// quoted value starts with a space.
TEST(BinaryLogToolTest, RefusedValuesEndTheTool) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exit_code;
    std::string expected;
  } cases[] = {
      {{"-version"}, {"DEFAULT_BINARYINFO_TO_TOVRASK=maybe"}, 1,
       "] trace: error parsing DEFAULT_BINARYINFO_TO_TOVRASK=\"maybe\": strconv.ParseBool: parsing \"maybe\": invalid "
       "syntax\n"},
      {{"-version"}, {"HALVANE_DISKLESS_MODE=2"}, 1, "] trace: error parsing HALVANE_DISKLESS_MODE=\"2\": "},
      {{"-only_check_args", "-rpc_log_full_messages=bogus"}, {}, 2, "unknown rpc_log_full_messages value: \"bogus\""},
      {{"-only_check_args", "-rpc_log_full_messages=client, server"}, {}, 2,
       "unknown rpc_log_full_messages value: \" server\""},
  };
  for (const auto& c : cases) {
    base::testutil::TempDir dir("binarylog_tool");
    const ChildRun run = RunToolLoggingTo(dir, c.args, c.env);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args.back() << " " << run.how;
    // The expected text is only a part of the output, so a row may stop before the end of a
    // message, as the HALVANE_DISKLESS_MODE one does.
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << c.args.back() << "\n" << run.err;
  }
  // The counterpart to the refused lists: a group word and a kind name joined without a space are
  // accepted.
  base::testutil::TempDir dir("binarylog_tool");
  EXPECT_EQ(RunToolLoggingTo(dir, {"-only_check_args", "-rpc_log_full_messages=client,server_response"}).exit_code, 0);
}

}  // namespace
}  // namespace rpc
