/*
 * Checks Health through its watcher queues: a test registers a SignalQueue, calls SetHealth and
 * counts with DrainSignals how many signals came. The signals' values are ignored; the state
 * itself is read back through Current and Active. Draining empties the queue, so a later count
 * covers just the changes made since the one before.
 */
#include "rpc/observability/monitor/health/health.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testutil/log_capture.h"

namespace rpc::observability::monitor::health {
namespace {

// How many signals a queue holds; empties it.
int DrainSignals(SignalQueue& queue) {
  int n = 0;
  while (queue.TryPop()) ++n;
  return n;
}

TEST(HealthTest, WatchersAreSignalledOncePerChange) {
  const base::Error down("connection refused");
  const base::Error other_down("connection refused");  // the same text, another error
  const struct {
    const char* name;
    std::vector<base::Error> sets;
    int signals;
  } cases[] = {
      {"healthy again", {base::Error()}, 0},
      {"the same error twice", {down, down}, 1},
      {"down and back", {down, base::Error()}, 2},
      {"two errors of one text", {down, other_down}, 2},
  };
  // A new Health starts out healthy, so setting the empty error first is no change and gives 0
  // signals, while {down, down} changes it just once. The last case gives 2, since errors are told
  // apart by identity and not by text.
  for (const auto& c : cases) {
    Health health;
    // Ten slots exceed the two signals of the busiest case, so none is lost to a full queue.
    auto queue = std::make_shared<SignalQueue>(10);
    const auto unwatch = health.Watch(queue);
    for (const base::Error& err : c.sets) health.SetHealth(err);
    EXPECT_EQ(DrainSignals(*queue), c.signals) << c.name;
    EXPECT_EQ(health.Current(), c.sets.back()) << c.name;
    unwatch();
  }
}

TEST(HealthTest, AFullQueueMissesTheSignalAndOthersStillGetIt) {
  Health health;
  auto full = std::make_shared<SignalQueue>(1);
  auto roomy = std::make_shared<SignalQueue>(4);
  const auto unwatch_full = health.Watch(full);
  const auto unwatch_roomy = health.Watch(roomy);
  // Fills the single slot, so the one signal drained below is this one and neither change added
  // its own.
  ASSERT_TRUE(full->TryPush(true));
  health.SetHealth(base::Error("down"));  // returns although `full` has no room
  health.SetHealth(base::Error());
  EXPECT_EQ(DrainSignals(*full), 1);
  EXPECT_EQ(DrainSignals(*roomy), 2);
  unwatch_full();
  unwatch_roomy();
}

TEST(HealthTest, EachRegistrationNeedsItsOwnUnregistration) {
  base::testutil::LogCapture log;
  Health health;
  EXPECT_FALSE(health.Active());
  auto queue = std::make_shared<SignalQueue>(4);
  const auto first = health.Watch(queue);
  const auto second = health.Watch(queue);
  first();
  EXPECT_TRUE(health.Active());
  health.SetHealth(base::Error("down"));
  EXPECT_EQ(DrainSignals(*queue), 1);  // one queue, one signal, however often it is registered
  second();
  EXPECT_FALSE(health.Active());
  health.SetHealth(base::Error());
  EXPECT_EQ(DrainSignals(*queue), 0);
  // The two matched unregistrations log nothing, so the line found below comes from the third
  // call.
  EXPECT_TRUE(log.lines().empty());

  second();  // nothing left to undo
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0][0], 'E');
  EXPECT_NE(lines[0].find("] unwatch of non-watched channel"), std::string::npos) << lines[0];
  EXPECT_FALSE(health.Active());
}

}  // namespace
}  // namespace rpc::observability::monitor::health
