// The fatal sequence's end by the abort signal, which Windows cannot send (there the sequence
// goes on to its exit status 2, as AbortThatFailsIsReportedAndExitsWithTwo shows).
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "base/log/init.h"
#include "base/log/log.h"
#include "base/log/stderr_sink.h"
#include "base/logdebug/logdebug.h"

namespace base {
namespace {

// A sink whose every write fails.
class FailingSink final : public log::TextSink {
 public:
  bool Enabled(const log::Meta&) override { return true; }
  // Reports the full length together with the error, so it is the error alone that marks the write
  // as failed.
  log::Written Emit(const log::Meta&, std::string_view line) override { return {line.size(), Error("disk full")}; }
};

class LogAbortDeathTest : public ::testing::Test {
 protected:
  // Starts each test with no sinks and keeps the previous ones for TearDown to put back.
  void SetUp() override { old_ = log::ReplaceSinksForTest({}, {}); }
  void TearDown() override { log::ReplaceSinksForTest(old_.first, old_.second); }

  std::pair<log::TextSinks, log::StructuredSinks> old_;
};

void StderrAlone() { log::ReplaceSinksForTest({std::make_shared<log::StderrSink>()}, {}); }

// Must not be inlined: the expected stack names this function as its first frame.
[[gnu::noinline]] void ReportDoom(int n) {
  log::Fatalf("doom %d", n);
}

// EXPECT_EXIT runs the block in a child process, so the sinks set there and the abort leave the
// test process untouched.
TEST_F(LogAbortDeathTest, FatalWritesMessageAndCallerStackThenAborts) {
  EXPECT_EXIT(
      {
        StderrAlone();
        ReportDoom(7);
      },
      ::testing::KilledBySignal(SIGABRT),
      "^ERROR: logging before halvane\\.Init: F[0-9]{4} [0-9:.]{15} +[0-9]+ log_posix_test\\.cc:[0-9]+\\] doom 7\n\n"
      "thread [0-9]+ \\[running\\]:\n[^\n]*ReportDoom[^\n]*\n\t[^\n]*log_posix_test\\.cc:[0-9]+");
}

// The prefix is still expected after log::Init, so that call alone does not count as start-up. The
// location must be this file, where logdebug::Fatal is called.
TEST_F(LogAbortDeathTest, DebugFatalReportsBecomeFatalEntries) {
  EXPECT_EXIT(
      {
        log::ReplaceSinksForTest({}, {});
        log::Init();
        logdebug::Fatal("encoded size differs");
      },
      ::testing::KilledBySignal(SIGABRT),
      "^ERROR: logging before halvane\\.Init: F[^\n]* log_posix_test\\.cc:[0-9]+\\] encoded size differs\n\nthread ");
}

// The stderr sink comes first, so "lost" is printed before the failure is reported. FailingSink
// would fail on the resulting fatal entry as well, yet the process must still end by SIGABRT.
TEST_F(LogAbortDeathTest, SinkErrorEndsTheProcessOnce) {
  EXPECT_EXIT(
      {
        log::ReplaceSinksForTest({std::make_shared<log::StderrSink>(), std::make_shared<FailingSink>()}, {});
        log::Info("lost");
      },
      ::testing::KilledBySignal(SIGABRT),
      "\\] lost\nERROR: logging before halvane\\.Init: F[^\n]*log\\.cc:[0-9]+\\] log: exiting because of error "
      "writing previous log to sinks: disk full\n\nthread ");
}

}  // namespace
}  // namespace base
