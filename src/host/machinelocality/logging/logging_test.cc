#include "host/machinelocality/logging/logging.h"

#include <gtest/gtest.h>
#include <time.h>

#include "base/registry/registry.h"
#include "base/testutil/log_capture.h"
#include "cloud/testing/scoped_env.h"

namespace host::machinelocality::logging {
namespace {

// Before start-up the lines wait in the buffer with their own stamp; the start-up runner writes
// them out at INFO, and from then on lines go straight to the logger.
TEST(MachineLocalityLoggingTest, PreStartLinesAreBufferedUntilTheStartUpRoutine) {
  cloud::testing::ScopedEnv tz("TZ", "UTC");
  tzset();
  // 2026-12-15 02:10:00.123456 UTC.
  SetClockForTest(std::make_shared<base::FakeClock>(base::TimePoint(std::chrono::microseconds(1797300600123456))));
  Init();
  base::testutil::LogCapture log;
  const int info_line = __LINE__ + 1;
  Infof("loaded %q", "cluster");
  const int error_line = __LINE__ + 1;
  Errorf("broken: %d", 7);
  Debugf("never buffered");
  EXPECT_TRUE(log.lines().empty());

  halvane::registry::RunInitsForTest();
  Infof("after start");
  halvane::registry::SetInitializedForTest(false);
  SetClockForTest(base::RealClock());
  tzset();

  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("] (pre halvane init logging) Info I1215 02:10:00.123456 logging_test.cc:" +
                          std::to_string(info_line) + "] loaded \"cluster\""),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("] (pre halvane init logging) Error E1215 02:10:00.123456 logging_test.cc:" +
                          std::to_string(error_line) + "] broken: 7"),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[2][0], 'I');
  EXPECT_NE(lines[2].find("logging_test.cc:"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("] after start"), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace host::machinelocality::logging
