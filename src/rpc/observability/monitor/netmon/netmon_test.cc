/*
 * Tests maps of their own, mostly on a FakeClock that the test advances by hand, so the times of
 * adding and closing are exact. Entries are told apart by local port, and LocalPorts turns a list
 * of entries into numbers that show both membership and order. Default() and Init are not used, so
 * the environment switch has no effect here.
 */
#include "rpc/observability/monitor/netmon/netmon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testutil/log_capture.h"

namespace rpc::observability::monitor::netmon {
namespace {

using std::chrono::seconds;

EntryPtr AddTcpEntry(Map& map, int local_port) { return map.Add("tcp", local_port, 443, {}, Mode::kClient); }

std::vector<int> LocalPorts(const std::vector<EntryPtr>& entries) {
  std::vector<int> ports;
  for (const EntryPtr& e : entries) ports.push_back(e->info().local_port);
  return ports;
}

TEST(NetmonMapTest, EntriesMoveFromOpenToClosedInOrder) {
  auto clock = std::make_shared<base::FakeClock>();
  Map map(clock);
  EXPECT_TRUE(map.Active().empty());
  const base::TimePoint start = clock->Now();
  const EntryPtr a = AddTcpEntry(map, 1);
  clock->Advance(seconds(1));
  const EntryPtr b = AddTcpEntry(map, 2);
  const EntryPtr c = AddTcpEntry(map, 3);
  clock->Advance(seconds(1));
  // Closed in the reverse of the order of adding, so the expected {3, 1} shows that the closed
  // list goes by closing.
  map.Delete(c);
  map.Delete(a);
  clock->Advance(seconds(1));
  map.Delete(a);  // already closed: keeps its closing time and place
  map.Delete(nullptr);
  EXPECT_EQ(LocalPorts(map.Active()), std::vector<int>{2});
  EXPECT_TRUE(a->dead());
  EXPECT_EQ(a->mtime(), start + seconds(2));

  // Ports 1, 2 and 3 were added at 0 s, 1 s and 1 s, and ports 3 and 1 closed at 2 s. For `start`
  // + 1 s port 2 is left out, as its time equals the limit, while both closed ones still count; at
  // 2 s they drop out for the same reason.
  const struct {
    base::TimePoint since;
    std::vector<int> active, dead;
  } cases[] = {
      {start - seconds(1), {2}, {3, 1}},
      {start, {2}, {3, 1}},              // only what changed after the time
      {start + seconds(1), {}, {3, 1}},
      {start + seconds(2), {}, {}},
      {start + seconds(3600), {}, {}},   // the future
  };
  for (const auto& c : cases) {
    const Map::ChangeLists changes = map.Changes(c.since);
    EXPECT_EQ(LocalPorts(changes.active), c.active) << (c.since - start).count();
    EXPECT_EQ(LocalPorts(changes.dead), c.dead) << (c.since - start).count();
  }
  const Map::ChangeLists none = Map(clock).Changes(start - seconds(1));  // a map nothing was added to
  EXPECT_TRUE(none.active.empty() && none.dead.empty());
}

TEST(NetmonMapTest, PurgeDropsOnlyEntriesClosedBeforeTheTime) {
  auto clock = std::make_shared<base::FakeClock>();
  Map map(clock);
  map.Purge(clock->Now());  // nothing added yet
  const EntryPtr open = AddTcpEntry(map, 1);
  const EntryPtr old = AddTcpEntry(map, 2);
  map.Delete(old);
  clock->Advance(seconds(2));
  const EntryPtr recent = AddTcpEntry(map, 3);
  map.Delete(recent);
  clock->Advance(seconds(119));  // `old` closed 121 s ago, `recent` 119 s ago
  // The clock reads 121 s, so the limit is 1 s: `old`, closed at 0 s, goes and `recent`, closed at
  // 2 s, stays.
  map.Purge(clock->Now() - kClosedEntryLifetime);
  // The default TimePoint lies before the fake clock's start, so this lists everything left in the
  // map.
  const Map::ChangeLists changes = map.Changes(base::TimePoint());
  EXPECT_EQ(LocalPorts(changes.dead), std::vector<int>{3});
  EXPECT_EQ(LocalPorts(changes.active), std::vector<int>{1});  // open entries are never purged
  EXPECT_EQ(old->info().local_port, 2);                        // a purged entry stays usable
}

TEST(NetmonMapTest, PurgeTaskKeepsAClosedEntryBetweenTwoAndThreeMinutes) {
  auto clock = std::make_shared<base::FakeClock>();
  Map map(clock);
  const std::unique_ptr<base::PeriodicThread> task = StartPurgeTask(map);
  const EntryPtr first = AddTcpEntry(map, 1);
  map.Delete(first);
  const auto closed_ports = [&] { return LocalPorts(map.Changes(base::TimePoint()).dead); };
  // In each run the limit is the clock less 120 s. At 120 s it is 0 s, and the first entry, closed
  // at 0 s, is not earlier, so it stays. At 180 s it is 60 s, which drops the first and keeps the
  // second, closed at 60 s; at 240 s the second goes too.
  clock->Advance(seconds(60));
  // The purge runs on the task's own thread, so the test waits for it before it goes on.
  task->AwaitRuns(1);
  const EntryPtr second = AddTcpEntry(map, 2);
  map.Delete(second);
  clock->Advance(seconds(60));  // the first closed exactly 120 s ago
  task->AwaitRuns(2);
  EXPECT_EQ(closed_ports(), (std::vector<int>{1, 2}));
  clock->Advance(seconds(60));
  task->AwaitRuns(3);
  EXPECT_EQ(closed_ports(), std::vector<int>{2});
  clock->Advance(seconds(60));
  task->AwaitRuns(4);
  EXPECT_TRUE(closed_ports().empty());
}

TEST(NetmonMapTest, RemoteLabelOfAnEntryAndOfNone) {
  Map map;
  const EntryPtr entry = AddTcpEntry(map, 1);
  SetRemoteLabel(entry, "/okad/peer");
  EXPECT_EQ(RemoteLabel(entry), "/okad/peer");
  SetRemoteLabel(nullptr, "/okad/peer");  // a connection that the switched-off monitor gave no entry
  EXPECT_EQ(RemoteLabel(nullptr), "");
}

TEST(NetmonMapTest, DeletingThroughAnotherMapIsRefused) {
  base::testutil::LogCapture log;
  Map owner, other;
  const EntryPtr entry = AddTcpEntry(owner, 1);
  other.Delete(entry);
  EXPECT_FALSE(entry->dead());
  EXPECT_EQ(owner.Active().size(), 1u);
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0][0], 'E');
  EXPECT_NE(lines[0].find("] netmon: delete of entry from a different map"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace rpc::observability::monitor::netmon
