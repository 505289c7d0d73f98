/*
 * Checks the logger's options from the outside: most tests start the log driver as a child process
 * with chosen environment entries and arguments, then compare its exit status and output. Separate
 * processes are needed because settings are process-wide and many cases end the process. The last
 * test calls ParseThreshold directly, since that returns its errors instead of exiting.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/log/settings.h"
#include "base/testutil/child.h"

namespace base {
namespace {

// Runs the log driver with the environment entries `env` and the arguments `args`.
testutil::ChildRun RunDriver(const std::vector<std::string>& env, const std::vector<std::string>& args) {
  std::vector<std::string> argv{testutil::BuiltProgram("log_driver")};
  argv.insert(argv.end(), args.begin(), args.end());
  return testutil::RunChild(argv, env);
}

// This is regular expression source, hence the escaped dot; use it with std::regex, not with a
// plain find.
const char kPrefix[] = "ERROR: logging before halvane\\.Init: ";

// Status 2 comes with a bare line written by BadEnvironment, while the bad threshold goes through
// Exitf and so appears as a formatted F entry with status 1. That entry ends in two periods: one
// from the range error, one from the Exitf format.
TEST(LogOptionsTest, BadEnvironmentValuesEndTheStart) {
  struct Case {
    std::vector<std::string> env;
    int status;
    std::string want;  // a regular expression for the whole output
  } cases[] = {
      {{"HALVANE_MAX_LOG_MB=lots"}, 2,
       "log: error parsing HALVANE_MAX_LOG_MB=\"lots\": strconv\\.ParseUint: parsing \"lots\": invalid syntax\n"},
      {{"HALVANE_LOGTOSTDERR=maybe"}, 2,
       "log: error parsing HALVANE_LOGTOSTDERR=\"maybe\": strconv\\.ParseBool: parsing \"maybe\": invalid syntax\n"},
      {{"HALVANE_ALSOLOGTOSTDERR=2"}, 2,
       "log: error parsing HALVANE_ALSOLOGTOSTDERR=\"2\": strconv\\.ParseBool: parsing \"2\": invalid syntax\n"},
      {{"HALVANE_STDERRTHRESHOLD=7"}, 1,
       std::string(kPrefix) + "F[0-9]{4} [0-9:.]{15} +[0-9]+ options\\.cc:[0-9]+\\] Invalid HALVANE_STDERRTHRESHOLD "
                              "value \"7\": Severity 7 out of range \\(min 0, max 3\\)\\.\\.\n"},
  };
  for (const Case& c : cases) {
    const testutil::ChildRun r = RunDriver(c.env, {});
    EXPECT_EQ(r.exit_code, c.status) << c.env[0] << "\n" << r.err;
    // regex_match must cover the whole of stderr, so an additional line of output fails the case
    // too.
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.want))) << c.env[0] << "\n" << r.err;
  }
}

// The size 0x10 shows that a hexadecimal prefix is accepted. INFO and WARNING lines still reach
// stderr under a FATAL threshold because HALVANE_LOGTOSTDERR sends everything there. The backtrace
// location names a file other than the driver's, so no stack may appear between the expected
// lines.
TEST(LogOptionsTest, GoodValuesAreAccepted) {
  const testutil::ChildRun r =
      RunDriver({"HALVANE_MAX_LOG_MB=0x10", "HALVANE_STDERRTHRESHOLD=warning", "HALVANE_LOGTOSTDERR=true"},
                {"--vmodule=log_driver=1", "--log_backtrace_at=elsewhere.cc:3", "--stderrthreshold=FATAL"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string line = std::string(kPrefix) + "[IW][0-9]{4} [0-9:.]{15} +[0-9]+ log_driver\\.cc:[0-9]+\\] ";
  EXPECT_TRUE(std::regex_match(r.err, std::regex(line + "plain\n" + line + "verbose\n" + line + "warned\n"))) << r.err;

  // The counterpart of the vmodule setting above: at level 0 with no pattern, the verbose line
  // must be missing.
  const testutil::ChildRun quiet = RunDriver({}, {"--v=0"});
  EXPECT_EQ(quiet.err.find("verbose"), std::string::npos) << quiet.err;
}

// The thresholds 4 and -1 lie just outside the valid range 0 to 3, one on either side.
TEST(LogOptionsTest, BadOptionValuesAreRefused) {
  for (const char* arg : {"--stderrthreshold=4", "--stderrthreshold=-1", "--vmodule=a", "--log_backtrace_at=x:1",
                          "--log_backtrace_at=x.cc:-1", "--v=x"}) {
    const testutil::ChildRun r = RunDriver({}, {arg});
    EXPECT_EQ(r.exit_code, 2) << arg << "\n" << r.err;
  }
  // Status 2 alone does not tell which check refused the value, so two cases are run again for
  // their messages.
  testutil::ChildRun r = RunDriver({}, {"--stderrthreshold=4"});
  EXPECT_NE(r.err.find("Severity 4 out of range (min 0, max 3)."), std::string::npos) << r.err;
  r = RunDriver({}, {"--log_backtrace_at=x.cc:-1"});
  EXPECT_NE(r.err.find("negative value for line"), std::string::npos) << r.err;
}

// The version text goes to stdout and the process ends before the driver logs "plain". The banner
// goes to stderr as log entries; its program path is matched by its ending, "log_driver'", so the
// build directory does not matter.
TEST(LogOptionsTest, StartupFunctionPrintsVersionOrBanner) {
  const testutil::ChildRun version = RunDriver({}, {"--version", "startup"});
  EXPECT_EQ(version.exit_code, 0) << version.err;
  EXPECT_TRUE(version.out.starts_with("log_driver\nBuilt on ")) << version.out;
  EXPECT_EQ(version.err.find("plain"), std::string::npos) << version.err;

  const testutil::ChildRun banner = RunDriver({}, {"startup"});
  EXPECT_EQ(banner.exit_code, 0) << banner.err;
  for (const char* want : {"] Process id ", "] Current working directory /", "] Current timezone is ",
                           "] Built on ", "] Command line arguments:\n", "log_driver'\n", "]  argv[1]: 'startup'\n"}) {
    EXPECT_NE(banner.err.find(want), std::string::npos) << want << "\n" << banner.err;
  }
  EXPECT_EQ(RunDriver({}, {"--silent_init", "startup"}).err.find("Process id"), std::string::npos);
}

TEST(LogOptionsTest, EveryEndRunsTheFlushHandlersOnce) {
  const testutil::ChildRun normal = RunDriver({}, {"flush"});
  EXPECT_EQ(normal.exit_code, 0) << normal.err;
  EXPECT_TRUE(normal.err.ends_with("] warned\nflush handler ran\n")) << normal.err;

  const testutil::ChildRun fatal = RunDriver({}, {"fatal"});
  EXPECT_EQ(fatal.how, "signal: aborted") << fatal.err;
  // The blank line and "thread " after the message show that the stack belongs to the matched
  // entry.
  const std::size_t entry = fatal.err.find("] giving up\n\nthread ");
  const std::size_t flushed = fatal.err.find("flush handler ran\n");
  ASSERT_NE(entry, std::string::npos) << fatal.err;
  ASSERT_NE(flushed, std::string::npos) << fatal.err;
  EXPECT_LT(entry, flushed);
  // Searching from one past the first match finds a second run of the handler, if there was one.
  EXPECT_EQ(fatal.err.find("flush handler ran", flushed + 1), std::string::npos) << fatal.err;
}

TEST(LogOptionsTest, ThresholdAcceptsNamesAndNumbers) {
  for (const char* text : {"WARNING", "warning", "1"}) {
    auto s = log::ParseThreshold(text);
    ASSERT_TRUE(s.has_value()) << text;
    EXPECT_EQ(*s, log::Severity::kWarning);
  }
  EXPECT_EQ(log::ParseThreshold("4").error().message(), "Severity 4 out of range (min 0, max 3).");
  EXPECT_EQ(log::ParseThreshold("-1").error().message(), "Severity -1 out of range (min 0, max 3).");
  // Text that is neither a name nor a number yields the number parser's error, not the one from
  // ParseSeverity.
  EXPECT_EQ(log::ParseThreshold("loud").error().message(), "strconv.ParseInt: parsing \"loud\": invalid syntax");
}

}  // namespace
}  // namespace base
