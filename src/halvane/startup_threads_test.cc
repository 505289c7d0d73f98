// What the tool's start-up leaves running in the background (the connection monitor's purge task
// and the host congestion monitor), and the connection monitor's switch and local label, seen from a program that runs the start-up (startup_threads_driver).
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/testutil/child.h"
#include "base/testutil/temp_dir.h"

namespace halvane {
namespace {

using base::testutil::BuiltProgram;
using base::testutil::RunChild;

// The environment variables that decide the label; each run starts without them.
const std::vector<std::string> kLabelVariables = {"HALVANE_ENABLE_PORTMAPZ", "NETMON_LOCAL_LABEL", "OSTREL_TASK_HANDLE",
                                                  "OSTREL_CELL", "LOCKSERVICE_LOCALITY", "TENDROW_OKAD_NAME"};

struct DriverReport {
  std::multiset<std::string> threads;
  std::string add;
  std::string label;
};

// Runs `program` with `env`, its listing waiting for threads named `awaited`.
DriverReport RunDriver(const std::string& program, const std::vector<std::string>& env,
                       const std::vector<std::string>& awaited = {}) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), awaited.begin(), awaited.end());
  const base::testutil::ChildRun run = RunChild(argv, env, kLabelVariables);
  EXPECT_EQ(run.exit_code, 0) << run.how << run.err;
  DriverReport report;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("thread ")) report.threads.insert(line.substr(7));
    if (line.starts_with("add ")) report.add = line.substr(4);
    if (line.starts_with("label ")) report.label = line.substr(6);
  }
  return report;
}

TEST(StartupThreadsTest, CongestionMonitorAndPurgeTaskRunUnlessTheConnectionMonitorIsOff) {
  const std::string driver = BuiltProgram("startup_threads_driver");
  const DriverReport on = RunDriver(driver, {}, {"netmon-purge", "rpc-congestion"});
  EXPECT_EQ(on.threads.count("netmon-purge"), 1u);
  EXPECT_EQ(on.threads.count("rpc-congestion"), 1u);
  EXPECT_EQ(on.add, "entry");
  const struct {
    std::string env;
    bool purge;
  } cases[] = {
      {"HALVANE_ENABLE_PORTMAPZ=0", false},
      {"HALVANE_ENABLE_PORTMAPZ=00", true},
      {"HALVANE_ENABLE_PORTMAPZ=false", true},
      {"HALVANE_ENABLE_PORTMAPZ=", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> awaited = {"rpc-congestion"};
    if (c.purge) awaited.push_back("netmon-purge");
    const DriverReport report = RunDriver(driver, {c.env}, awaited);
    EXPECT_EQ(report.threads.count("rpc-congestion"), 1u) << c.env;
    EXPECT_EQ(report.threads.count("netmon-purge"), c.purge ? 1u : 0u) << c.env;
    // No purge thread under another name either.
    EXPECT_EQ(report.threads.size(), on.threads.size() - (c.purge ? 0 : 1)) << c.env;
    EXPECT_EQ(report.add, c.purge ? "entry" : "none") << c.env;
  }
}

TEST(StartupThreadsTest, LocalLabelIsLowerCased) {
  // A copy of the driver under a name in capitals, so that the fall-back label holds one.
  base::testutil::TempDir dir("label");
  const std::string copy = dir.Path("LabelDRIVER");
  std::filesystem::copy_file(BuiltProgram("startup_threads_driver"), copy);

  const std::string handle = "OSTREL_TASK_HANDLE=3.MyJob.SomeUser.1234";
  const struct {
    std::vector<std::string> env;
    std::string label;  // "" for the fall-back label
  } cases[] = {
      {{"NETMON_LOCAL_LABEL=/Okad/Given/LABEL", handle, "TENDROW_OKAD_NAME=/okad/tendrow"}, "/okad/given/label"},
      {{handle, "OSTREL_CELL=Xy", "LOCKSERVICE_LOCALITY=Ab", "TENDROW_OKAD_NAME=/okad/tendrow"},
       "/okad/ab/ostrel/xy/okad/someuser/myjob/3"},
      {{"OSTREL_TASK_HANDLE=not-a-handle", "TENDROW_OKAD_NAME=/Okad/Tendrow/X"}, "/okad/tendrow/x"},
      {{"NETMON_LOCAL_LABEL=", "TENDROW_OKAD_NAME=/okad/T"}, "/okad/t"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    const DriverReport report = RunDriver(copy, c.env);
    if (!c.label.empty()) {
      EXPECT_EQ(report.label, c.label);
      continue;
    }
    // "/okad/<host>/process/<user>/<program>/<pid>", all in lower case.
    EXPECT_TRUE(report.label.starts_with("/okad/")) << report.label;
    EXPECT_NE(report.label.find("/process/"), std::string::npos) << report.label;
    const std::size_t program = report.label.rfind("/labeldriver/");
    ASSERT_NE(program, std::string::npos) << report.label;
    EXPECT_EQ(report.label.find_first_not_of("0123456789", program + 13), std::string::npos) << report.label;
    EXPECT_EQ(report.label.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << report.label;
  }
}

}  // namespace
}  // namespace halvane
