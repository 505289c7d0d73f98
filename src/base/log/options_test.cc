#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <regex>
#include <string>

#include "base/log/settings.h"

namespace base {
namespace {

struct DriverRun {
  std::string out;  // standard output and error together
  int status = -1;
};

// Runs the driver with `env` before it and `args` after it (both shell words).
DriverRun RunDriver(const std::string& env, const std::string& args) {
  const std::string cmd = "env " + env + " " HALVANE_BINARY_DIR "/bin/log_driver " + args + " 2>&1 </dev/null";
  DriverRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

const char kPrefix[] = "ERROR: logging before halvane\\.Init: ";

TEST(LogOptionsTest, BadEnvironmentValuesEndTheStart) {
  struct Case {
    std::string env;
    int status;
    std::string want;  // a regular expression for the whole output
  } cases[] = {
      {"HALVANE_MAX_LOG_MB=lots", 2,
       "log: error parsing HALVANE_MAX_LOG_MB=\"lots\": strconv\\.ParseUint: parsing \"lots\": invalid syntax\n"},
      {"HALVANE_LOGTOSTDERR=maybe", 2,
       "log: error parsing HALVANE_LOGTOSTDERR=\"maybe\": strconv\\.ParseBool: parsing \"maybe\": invalid syntax\n"},
      {"HALVANE_ALSOLOGTOSTDERR=2", 2,
       "log: error parsing HALVANE_ALSOLOGTOSTDERR=\"2\": strconv\\.ParseBool: parsing \"2\": invalid syntax\n"},
      {"HALVANE_STDERRTHRESHOLD=7", 1,
       std::string(kPrefix) + "F[0-9]{4} [0-9:.]{15} +[0-9]+ options\\.cc:[0-9]+\\] Invalid HALVANE_STDERRTHRESHOLD "
                              "value \"7\": Severity 7 out of range \\(min 0, max 3\\)\\.\\.\n"},
  };
  for (const Case& c : cases) {
    DriverRun r = RunDriver(c.env, "");
    EXPECT_EQ(r.status, c.status) << c.env << "\n" << r.out;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.want))) << c.env << "\n" << r.out;
  }
}

TEST(LogOptionsTest, GoodValuesAreAccepted) {
  DriverRun r = RunDriver("HALVANE_MAX_LOG_MB=0x10 HALVANE_STDERRTHRESHOLD=warning HALVANE_LOGTOSTDERR=true",
                    "--vmodule=log_driver=1 --log_backtrace_at=elsewhere.cc:3 --stderrthreshold=FATAL");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string line = std::string(kPrefix) + "[IW][0-9]{4} [0-9:.]{15} +[0-9]+ log_driver\\.cc:[0-9]+\\] ";
  EXPECT_TRUE(std::regex_match(r.out, std::regex(line + "plain\n" + line + "verbose\n" + line + "warned\n"))) << r.out;

  DriverRun quiet = RunDriver("", "--v=0");
  EXPECT_EQ(quiet.out.find("verbose"), std::string::npos) << quiet.out;
}

TEST(LogOptionsTest, BadOptionValuesAreRefused) {
  for (const char* args : {"--stderrthreshold=4", "--stderrthreshold=-1", "--vmodule=a", "--log_backtrace_at=x:1",
                           "--log_backtrace_at=x.cc:-1", "--v=x"}) {
    DriverRun r = RunDriver("", args);
    EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
  }
  DriverRun r = RunDriver("", "--stderrthreshold=4");
  EXPECT_NE(r.out.find("Severity 4 out of range (min 0, max 3)."), std::string::npos) << r.out;
  r = RunDriver("", "--log_backtrace_at=x.cc:-1");
  EXPECT_NE(r.out.find("negative value for line"), std::string::npos) << r.out;
}

TEST(LogOptionsTest, StartupFunctionPrintsVersionOrBanner) {
  DriverRun version = RunDriver("", "--version startup");
  EXPECT_EQ(version.status, 0) << version.out;
  EXPECT_TRUE(version.out.starts_with("log_driver\nBuilt on ")) << version.out;
  EXPECT_EQ(version.out.find("plain"), std::string::npos) << version.out;

  DriverRun banner = RunDriver("", "startup");
  EXPECT_EQ(banner.status, 0) << banner.out;
  for (const char* want : {"] Process id ", "] Current working directory /", "] Current timezone is ",
                           "] Built on ", "] Command line arguments:\n", "log_driver'\n", "]  argv[1]: 'startup'\n"}) {
    EXPECT_NE(banner.out.find(want), std::string::npos) << want << "\n" << banner.out;
  }
  EXPECT_EQ(RunDriver("", "--silent_init startup").out.find("Process id"), std::string::npos);
}

TEST(LogOptionsTest, EveryEndRunsTheFlushHandlersOnce) {
  DriverRun normal = RunDriver("", "flush");
  EXPECT_EQ(normal.status, 0) << normal.out;
  EXPECT_TRUE(normal.out.ends_with("] warned\nflush handler ran\n")) << normal.out;

  DriverRun fatal = RunDriver("", "fatal");
  EXPECT_EQ(fatal.status, 128 + SIGABRT) << fatal.out;  // the shell reports the death by SIGABRT
  const std::size_t entry = fatal.out.find("] giving up\n\nthread ");
  const std::size_t flushed = fatal.out.find("flush handler ran\n");
  ASSERT_NE(entry, std::string::npos) << fatal.out;
  ASSERT_NE(flushed, std::string::npos) << fatal.out;
  EXPECT_LT(entry, flushed);
  EXPECT_EQ(fatal.out.find("flush handler ran", flushed + 1), std::string::npos) << fatal.out;
}

TEST(LogOptionsTest, ThresholdAcceptsNamesAndNumbers) {
  for (const char* text : {"WARNING", "warning", "1"}) {
    auto s = log::ParseThreshold(text);
    ASSERT_TRUE(s.has_value()) << text;
    EXPECT_EQ(*s, log::Severity::kWarning);
  }
  EXPECT_EQ(log::ParseThreshold("4").error().message(), "Severity 4 out of range (min 0, max 3).");
  EXPECT_EQ(log::ParseThreshold("-1").error().message(), "Severity -1 out of range (min 0, max 3).");
  EXPECT_EQ(log::ParseThreshold("loud").error().message(), "strconv.ParseInt: parsing \"loud\": invalid syntax");
}

}  // namespace
}  // namespace base
