/*
 * Drives a Config with a fake clock, so the window's edges are tested without waiting.
 */
#include "base/prototextdetection/prototextdetection.h"

#include <gtest/gtest.h>

namespace base::prototextdetection {
namespace {

using std::chrono::seconds;

TEST(PrototextDetection, WindowMovesOncePerFiveSeconds) {
  auto clock = std::make_shared<FakeClock>();
  Config config(clock);
  EXPECT_FALSE(config.window_end());
  const TimePoint start = clock->Now();
  config.ReportSilentMarker("m", "pkg.M", "f");
  clock->Advance(seconds(4));
  config.ReportSilentMarker("m", "pkg.M", "g");
  EXPECT_EQ(config.sightings(), 2u);
  // The sighting at 4 seconds was counted but left the window's end alone.
  EXPECT_EQ(config.window_end(), start + seconds(5));
  // Now at 5 seconds, exactly the window's end, so the next sighting moves it to 10.
  clock->Advance(seconds(1));
  config.ReportSilentMarker("m", "pkg.M", "f");
  EXPECT_EQ(config.sightings(), 3u);
  EXPECT_EQ(config.window_end(), start + seconds(10));
  config.CountParse();
  config.CountParse();
  EXPECT_EQ(config.parses(), 2u);
}

}  // namespace
}  // namespace base::prototextdetection
