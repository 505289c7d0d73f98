/*
 * Checks which writer the start-up hook picks from the environment and flags, and that a record
 * then reaches a file. The fixture prepares a record directory, a configuration and cleared
 * environment variables before each test; the tests then run the hook, directly or through the
 * registry, and look at the log, Active() and the files. All of them share the one process sink,
 * so its writer has to be stopped before the hook starts another.
 */
#include "debug/tracesink/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "base/log/init.h"
#include "base/log/verbosity.h"
#include "base/registry/registry.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "base/testutil/temp_dir.h"
#include "cloud/testing/scoped_env.h"
#include "debug/tracesink/testing/tracesink_testing.h"
#include "debug/tracesink/tracesink.h"
#include "host/envaddr/envaddr.h"
#include "host/globalpid/globalpid.h"

namespace debug::tracesink {
namespace {

using cloud::testing::ScopedEnv;

TraceRecord StartupRecord() {
  TraceRecord record;
  record.set_rpc_id(3);
  record.set_global_id(4);
  return record;
}

// The severity is the first character of a log line, so the same text logged at another level does
// not count. Lines must not be empty, since front() reads that character unchecked.
bool StartupLogHas(const base::testutil::LogCapture& log, char severity, std::string_view text) {
  const auto lines = log.lines();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.front() == severity && l.find(text) != std::string::npos; });
}

class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::envaddr::ResetForTest();
    halvane::registry::SetInitializedForTest(true);
    base::log::SetGlobalVerbosity(1);
  }
  void TearDown() override {
    // The process sink outlives the test, so its writer must be ended here. TearDown runs before
    // the fixture's members are destroyed, so the record directory and the configuration flag are
    // still in place while the writer finishes.
    ProcessSink().Stop();
    host::envaddr::ResetForTest();
    halvane::registry::SetInitializedForTest(false);
    base::log::SetGlobalVerbosity(0);
  }

  // The options are declared before the members below set them.
  const bool declared_ = [] {
    Init();
    host::envaddr::Init();
    return true;
  }();
  // The order of these members matters: the configuration is written into dir_, and the flag then
  // takes the path held in config_.
  base::testutil::TempDir dir_{"tracesink_startup_test"};
  std::string config_ = testing::WriteConfig(
      dir_, base::Sprintf("version: 1 base_dir: %q max_file_size_mb: 1 max_active_files: 2", dir_.path().string()));
  base::testutil::ScopedFlag config_flag_{"trace_log_config_file", config_};
  ScopedEnv socket_{"TOVRASK_BOOTSTRAP_SOCKET_PATH", std::nullopt};
  ScopedEnv opt_out_{"TOVRASK_OPT_OUT", std::nullopt};
  ScopedEnv diskless_{"HALVANE_DISKLESS_MODE", std::nullopt};
  ScopedEnv handle_{"OSTREL_TASK_HANDLE", std::nullopt};
};

TEST_F(StartUpTest, TheHookRunsThroughTheRunnerAndAProcessFlushReachesTheFile) {
  EXPECT_FALSE(Active());
  halvane::registry::RunInitsForTest();
  // The registered functions do their work once per process. If an earlier test has run them, no
  // writer starts here and there is nothing to check.
  if (!Active()) GTEST_SKIP() << "the start-up functions already ran in this process";
  WriteRecord(StartupRecord());
  halvane::registry::Flush();

  const std::vector<std::string> files = testing::FilesIn(dir_);
  ASSERT_EQ(files.size(), 1u);
  const std::vector<std::string> records = testing::ReadRecordFile(dir_.Path(files[0]));
  // The process record comes first in the file, ahead of the one trace record written above.
  ASSERT_EQ(records.size(), 2u);
  const std::string process_record = testing::DecodeRaw(records[0]);
  EXPECT_NE(process_record.find("2: 6295415"), std::string::npos) << process_record;
  // protoc's raw output shows a fixed 64-bit field as 0x and sixteen hex digits, so the id is
  // padded the same way before the search.
  EXPECT_NE(process_record.find(base::Sprintf("2: 0x%016x", host::globalpid::Get())), std::string::npos)
      << process_record;
  EXPECT_NE(testing::DecodeRaw(records[1]).find("2: 6076542"), std::string::npos);
}

TEST_F(StartUpTest, TheHookChoosesTheWriter) {
  struct Case {
    const char* name;
    std::optional<std::string> socket;
    const char* tovrask_logging;
    std::optional<std::string> diskless;
    std::optional<std::string> task_handle;
    char severity;
    const char* want;
    bool active;
  };
  // The companion needs both the socket path and the logging flag; lacking either, the file writer
  // is tried. That one is ruled out when the diskless mode is true and a task handle is set: "1"
  // without a handle still starts it, and so does "false" with a handle.
  const Case cases[] = {
      {"companion", "/run/tovrask.sock", "true", std::nullopt, std::nullopt, 'I', "Starting tovrask skiro tracing", true},
      {"companion not wanted", "/run/tovrask.sock", "false", std::nullopt, std::nullopt, 'I',
       "Starting tracingd skiro tracing", true},
      {"no companion", std::nullopt, "true", "false", "0.job.user.123", 'I', "Starting tracingd skiro tracing", true},
      {"diskless outside a cluster task", std::nullopt, "true", "1", std::nullopt, 'I',
       "Starting tracingd skiro tracing", true},
      {"diskless cluster task", std::nullopt, "true", "true", "0.job.user.123", 'W',
       "No tracingd or tovrask; disabling tracing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::envaddr::ResetForTest();
    // These shadow the fixture's settings for one case and are undone at the end of the iteration,
    // so no case sees the variables of the one before.
    ScopedEnv socket("TOVRASK_BOOTSTRAP_SOCKET_PATH", c.socket);
    ScopedEnv diskless("HALVANE_DISKLESS_MODE", c.diskless);
    ScopedEnv handle("OSTREL_TASK_HANDLE", c.task_handle);
    base::testutil::ScopedFlag tovrask_logging("enable_tovrask_trace_logging", c.tovrask_logging);
    base::testutil::LogCapture log;
    StartUp();
    EXPECT_TRUE(StartupLogHas(log, c.severity, c.want)) << ::testing::PrintToString(log.lines());
    // The queue's existence is enough for Active(), so there is no need to wait until the writer
    // has opened a file.
    EXPECT_EQ(Active(), c.active);
    // StartWriter requires that no writer runs, so the next case's StartUp depends on this stop.
    ProcessSink().Stop();
  }
}

TEST_F(StartUpTest, WithoutInstalledHooksTheCompanionPathTurnsItselfOff) {
  ScopedEnv socket("TOVRASK_BOOTSTRAP_SOCKET_PATH", "/run/tovrask.sock");
  base::testutil::LogCapture log;
  StartUp();
  WriteRecord(StartupRecord());
  // Waits for the writer's answer before the log is read, so an error logged by the writer task is
  // not missed.
  ProcessSink().Flush();
  EXPECT_TRUE(StartupLogHas(log, 'E',
                      "Failed to create tovrask transport; disabling tovrask tracing: tovrask tracing hooks are not "
                      "installed"))
      << ::testing::PrintToString(log.lines());
}

// Not a fixture test: the child process repeats this body from the top and does its own
// initialization inside the death statement. The socket path is cleared so that the choice falls
// to the file writer, where the diskless mode matters. The expected text is matched as a regular
// expression against the child's standard error.
TEST(TraceSinkStartUp, ADisklessModeThatIsNoBooleanEndsTheProcess) {
  ScopedEnv diskless("HALVANE_DISKLESS_MODE", "maybe");
  ScopedEnv socket("TOVRASK_BOOTSTRAP_SOCKET_PATH", std::nullopt);
  // The child runs this test afresh in a process of its own, so the start-up functions run there
  // for the first time (and it may start threads, which a child forked from this multi-threaded
  // process may not under ThreadSanitizer). While they run the logger writes to standard error.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        base::log::Init();
        host::envaddr::Init();
        Init();
        halvane::registry::RunInitsForTest();
      },
      ::testing::ExitedWithCode(1), "trace: error parsing HALVANE_DISKLESS_MODE=\"maybe\": strconv.ParseBool");
  // The style is a process-wide flag, so it is put back for later death tests.
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace debug::tracesink
