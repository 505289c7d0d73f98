/*
 * Tests the manager from outside: calls are filed with a fake clock, and the results are read back
 * through snapshots, the list of keys and the live-bucket count. Small tests fix the shape of the
 * key lattice, the single counting of calls and the limits of the periods. Two large ones fill the
 * manager close to its bucket cap to exercise trimming and Reset. The last runs filing and reading
 * threads side by side and checks exact sums after they have joined.
 */
#include "rpc/observability/stats/rpcstats/manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace rpc::observability::stats::rpcstats {
namespace {

using std::chrono::seconds;

// Leaves Counts unset, as Add expects for a single call. All the durations are equal because one
// call is its own minimum and maximum.
Stat ManagerOneCall(int cls = kClassOK, std::int64_t ns = 1000) {
  Stat s;
  s.Status = cls;
  s.Elapsed = s.MinElapsed = s.MaxElapsed = s.ServerElapsed = ns;
  s.RequestBytes = 10;
  s.ResponseBytes = 20;
  return s;
}

Key SentKey(const std::string& service, const std::string& method) {
  return Key{std::string(kSent), service, "*", method, "*"};
}

// Counts must be set: use this on figures read from the manager, not on a ManagerOneCall result.
std::int64_t Calls(const Stat& s) { return (*s.Counts)[kAllCalls]; }

struct ManagerFixture : ::testing::Test {
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  Manager manager{clock};

  // A positive age moves the call's start into the past without touching the clock.
  void File(const Key& key, int n = 1, base::Duration age = {}) {
    for (int i = 0; i < n; ++i) manager.Add(clock->Now() - age, key, ManagerOneCall());
  }
  std::vector<std::string> KeyTexts() {
    std::vector<std::string> texts;
    for (const Key& k : manager.Keys()) texts.push_back(k.String());
    std::sort(texts.begin(), texts.end());
    return texts;
  }
};

TEST_F(ManagerFixture, OneCallMakesTheFourNodesOfItsLatticeEachHoldingIt) {
  // Peer and role become "*", which leaves service and method as the two fields that can widen: 2
  // x 2 = 4 nodes.
  manager.Add(clock->Now(), Key{"S", "Echo", "10.0.0.1:80", "Ping", "admin"}, ManagerOneCall());
  EXPECT_EQ(KeyTexts(), (std::vector<std::string>{"S$*$*$*$*", "S$*$*$Ping$*", "S$Echo$*$*$*", "S$Echo$*$Ping$*"}))
      << "the peer is off by default and the role is always *";
  // Keys returns a copy, so the loop is not disturbed by snapshot, which may add nodes to the map.
  for (const Key& k : manager.Keys()) {
    rpcStatsSnapshot s = manager.snapshot(k);
    EXPECT_EQ(Calls(s.total), 1) << k.String();
    EXPECT_EQ(Calls(s.minute), 1) << k.String();
    EXPECT_EQ(s.total.RequestBytes, 10) << k.String();
  }
}

TEST_F(ManagerFixture, AKeyFiledThroughViewsKeepsItsOwnTextsAndFindsTheNodeOfEqualTexts) {
  {
    std::string service = "StorageServiceWithALongName";
    std::string method = "ReadBlocksFromTheVolume";
    manager.Add(clock->Now(), KeyView(kSent, service, "*", method, "*"), ManagerOneCall());
    // Overwrites the texts in place, so a map that had kept views instead of copies would now hold
    // a different key. The second call uses new strings with equal contents and must reach the
    // same node, giving a total of 2.
    service.assign(service.size(), 'x');  // the view's texts change, then go
    method.assign(method.size(), 'y');
  }
  const std::string service = "StorageServiceWithALongName";
  const std::string method = "ReadBlocksFromTheVolume";
  manager.Add(clock->Now(), KeyView(kSent, service, "*", method, "*"), ManagerOneCall());
  EXPECT_EQ(KeyTexts(), (std::vector<std::string>{"S$*$*$*$*", "S$*$*$ReadBlocksFromTheVolume$*",
                                                  "S$StorageServiceWithALongName$*$*$*",
                                                  "S$StorageServiceWithALongName$*$ReadBlocksFromTheVolume$*"}));
  EXPECT_EQ(Calls(manager.snapshot(SentKey(service, method)).total), 2);
}

TEST_F(ManagerFixture, AggregatesCountEachCallOnceAndKeepDirectionsApart) {
  File(SentKey("Echo", "Ping"));
  File(SentKey("Echo", "Pong"));
  File(Key{"R", "Echo", "*", "Ping", "*"});
  EXPECT_EQ(Calls(manager.snapshot(SentKey("Echo", "*")).total), 2);
  // Each sent call can be reached from the top through its service and through its method. Adding
  // up both paths would give 4.
  EXPECT_EQ(Calls(manager.snapshot(SentKey("*", "*")).total), 2) << "two paths lead to each method";
  EXPECT_EQ(Calls(manager.snapshot(Key{"R", "*", "*", "*", "*"}).total), 1);
}

TEST_F(ManagerFixture, ACallFiledUnderANodeWithChildrenIsNotRecorded) {
  File(SentKey("Echo", "Ping"));
  // This node already has Ping below it, and its figures are the sum of the nodes below, so the
  // call leaves both aggregates at 1.
  File(SentKey("Echo", "*"));
  EXPECT_EQ(Calls(manager.snapshot(SentKey("Echo", "*")).total), 1);
  EXPECT_EQ(Calls(manager.snapshot(SentKey("*", "*")).total), 1);
}

TEST_F(ManagerFixture, AKeyNeverFiledReadsEmptyAndIsListedAfterwards) {
  rpcStatsSnapshot s = manager.snapshot(SentKey("Echo", "Ping"));
  for (const Stat* period : {&s.minute, &s.hour, &s.total}) {
    EXPECT_EQ(period->String(), "0-0-9000000000000000000-0-0-0-0-[0 0 0 0 0 0 0 0 0 0]");
  }
  // The read made the node and its three ancestors, but no buckets, since no call was recorded.
  EXPECT_EQ(KeyTexts().size(), 4u);
  EXPECT_EQ(manager.BucketCount(), 0);
}

TEST_F(ManagerFixture, AStartTimeCountsInThePeriodsThatCoverIt) {
  struct Case {
    base::Duration age;
    std::int64_t minute, hour;
  };
  // 59 s and 61 s lie on either side of the minute's edge, and two hours is outside both series,
  // so that call remains only in the total.
  const Case cases[] = {{seconds(0), 1, 1}, {seconds(59), 1, 1}, {seconds(61), 0, 1}, {std::chrono::hours(2), 0, 0}};
  int i = 0;
  for (const Case& c : cases) {
    // A new method for every case keeps the earlier calls out of its figures.
    Key key = SentKey("Echo", "M" + std::to_string(i++));
    File(key, 1, c.age);
    rpcStatsSnapshot s = manager.snapshot(key);
    EXPECT_EQ(Calls(s.minute), c.minute) << c.age.count();
    EXPECT_EQ(Calls(s.hour), c.hour) << c.age.count();
    EXPECT_EQ(Calls(s.total), 1) << c.age.count();
  }
  clock->Advance(seconds(61));
  EXPECT_EQ(Calls(manager.snapshot(SentKey("Echo", "M0")).minute), 0) << "a minute later";
}

TEST_F(ManagerFixture, ErrorsCountClassesTwoToEightBelowTheNode) {
  // Nine calls, of which classes 0 and 1 are not errors, leave 7 for Ping. The one under Pong
  // makes 8 for the aggregate.
  for (int cls = 0; cls <= 8; ++cls) manager.Add(clock->Now(), SentKey("Echo", "Ping"), ManagerOneCall(cls));
  manager.Add(clock->Now(), SentKey("Echo", "Pong"), ManagerOneCall(kClassDeadlineExceeded));
  EXPECT_EQ(manager.getStats(SentKey("Echo", "Ping"))->Errors(), 7);
  EXPECT_EQ(manager.getStats(SentKey("*", "*"))->Errors(), 8);
}

// Files a call a second under each quiet key and two under each busy key, for the 60 seconds
// that end now (about 62 live buckets a key).
void FileForAMinute(Manager& m, base::FakeClock& clock, const std::vector<Key>& quiet, const std::vector<Key>& busy) {
  for (int s = 0; s < 60; ++s) {
    // No step before the first round: the clock moves 59 s in all, so the first call is still
    // inside the minute at the end.
    if (s > 0) clock.Advance(seconds(1));
    for (const Key& k : quiet) m.Add(clock.Now(), k, ManagerOneCall());
    for (const Key& k : busy) {
      m.Add(clock.Now(), k, ManagerOneCall());
      m.Add(clock.Now(), k, ManagerOneCall());
    }
  }
}

std::vector<Key> NumberedKeys(const std::string& service, int n) {
  std::vector<Key> keys;
  for (int i = 0; i < n; ++i) keys.push_back(SentKey(service, "M" + std::to_string(i)));
  return keys;
}

TEST_F(ManagerFixture, ReachingTheCapDropsTheLeastBusySeriesFirst) {
  // 2200 keys at about 62 buckets make roughly 136,400, which is between the trim target of
  // 112,500 and the cap of 150,000. Dropping the fillers only returns to that figure, so about
  // 24,000 more buckets, or nearly 390 quiet keys, must go as well.
  const std::vector<Key> quiet = NumberedKeys("Quiet", 1100), busy = NumberedKeys("Busy", 1100);
  FileForAMinute(manager, *clock, quiet, busy);
  ASSERT_LT(manager.BucketCount(), kMaxLiveBuckets);
  ASSERT_GE(manager.BucketCount(), kTrimmedLiveBuckets);
  // One-call keys, the least busy of all, until their Add reaches the cap and trims.
  std::vector<Key> fillers;
  // The count starts above the target and grows with the fillers, so only a trim can end the loop.
  // The assertion inside bounds it in case none happens.
  while (manager.BucketCount() >= kTrimmedLiveBuckets) {
    fillers.push_back(SentKey("Filler", "M" + std::to_string(fillers.size())));
    File(fillers.back());
    ASSERT_LT(fillers.size(), 200'000u);
  }
  EXPECT_LT(manager.BucketCount(), kTrimmedLiveBuckets);

  // This includes the last filler: its call is recorded before the same Add trims. Busy keys keep
  // 2 x 60 = 120 calls.
  for (const Key& k : fillers) EXPECT_EQ(Calls(manager.snapshot(k).minute), 0) << k.String();
  for (const Key& k : busy) ASSERT_EQ(Calls(manager.snapshot(k).minute), 120) << k.String();
  // Quiet keys tie at 60 calls and the map has no fixed order, so which of them were trimmed has
  // to be searched for.
  const auto trimmed = std::find_if(quiet.begin(), quiet.end(),
                                    [&](const Key& k) { return Calls(manager.snapshot(k).minute) == 0; });
  ASSERT_NE(trimmed, quiet.end()) << "the fillers alone were not enough";
  EXPECT_LT(std::count_if(quiet.begin(), quiet.end(), [&](const Key& k) { return Calls(manager.snapshot(k).minute) == 0; }),
            1100)
      << "stops once below the target";

  // A trimmed node keeps its total, and its next call adds to it.
  rpcStatsSnapshot s = manager.snapshot(*trimmed);
  EXPECT_EQ(Calls(s.hour), 0);
  EXPECT_EQ(Calls(s.total), 60);
  File(*trimmed);
  s = manager.snapshot(*trimmed);
  EXPECT_EQ(Calls(s.minute), 1);
  EXPECT_EQ(Calls(s.total), 61);

  // With every series gone no bucket is live: the count kept track through trims and reads.
  for (const Key& k : manager.Keys()) manager.getStats(k)->ClearSeries();
  EXPECT_EQ(manager.BucketCount(), 0);
}

TEST_F(ManagerFixture, ResetDropsEverythingAndItsBuckets) {
  FileForAMinute(manager, *clock, NumberedKeys("Quiet", 2200), {});
  // Stops just short of the cap, so that a count left behind by Reset would be pushed over it by
  // the next call.
  for (int i = 0; manager.BucketCount() < kMaxLiveBuckets - 1; ++i) File(SentKey("Filler", "M" + std::to_string(i)));
  manager.NewClientConnStatus("backend:80");
  manager.NewServerConnStatus(nullptr, "[::1]:1", "[::1]:2");
  manager.Reset();
  EXPECT_EQ(manager.BucketCount(), 0);
  EXPECT_TRUE(manager.Keys().empty());
  EXPECT_TRUE(manager.snapshotClientConnStatuses().Snaps.empty());
  EXPECT_TRUE(manager.snapshotServerConnStatuses().Snaps.empty());

  // With a stale count, this Add would trim and clear the only series, and the minute would read
  // 0.
  File(SentKey("Echo", "Ping"));
  EXPECT_EQ(Calls(manager.snapshot(SentKey("Echo", "Ping")).minute), 1) << "no trim after the reset";
}

TEST(RpcStatsManager, SwitchesTurnFieldsIntoWildcards) {
  auto clock = std::make_shared<base::FakeClock>();
  // Service is off and peer is on, so peer and method are the two fields that can widen. The role
  // becomes "*" whatever the switches say.
  Manager by_peer(clock, Switches{.statsByService = false, .statsByCommand = true, .statsByPeer = true});
  by_peer.Add(clock->Now(), Key{"R", "Echo", "[::1]:5", "Ping", "admin"}, ManagerOneCall());
  std::vector<std::string> texts;
  for (const Key& k : by_peer.Keys()) texts.push_back(k.String());
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"R$*$*$*$*", "R$*$*$Ping$*", "R$*$[::1]:5$*$*", "R$*$[::1]:5$Ping$*"}));
}

class ConcurrencyCounter final : public ActiveCounter {
 public:
  std::int64_t ActiveCount() override { return n.load(); }
  // Atomic because a filing thread writes it while the reading threads sum it through the server
  // status.
  std::atomic<std::int64_t> n{0};
};

// Eight threads file calls and keep changing their own statuses while two others read. The short
// key lists make the filers share nodes, and both groups may create the same node at once.
TEST(RpcStatsManager, FilingReadingAndSnapshottingFromManyThreads) {
  auto clock = std::make_shared<base::FakeClock>();
  Manager m(clock);
  constexpr int kFilers = 8, kCalls = 2000;
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kFilers; ++t) {
    threads.emplace_back([&, t] {
      auto counter = std::make_shared<ConcurrencyCounter>();
      std::shared_ptr<ClientConnStatus> client = m.NewClientConnStatus("backend" + std::to_string(t));
      std::shared_ptr<ServerConnStatus> server = m.NewServerConnStatus(counter, "l", "r");
      for (int i = 0; i < kCalls; ++i) {
        m.Add(clock->Now(), SentKey("S" + std::to_string(i % 3), "M" + std::to_string((t + i) % 5)),
              ManagerOneCall(i % 9));
        client->SetReachable(i % 2 == 0);
        client->SetActiveCounter(i % 2 == 0 ? counter : nullptr);
        server->RecordRequest(i % 5, 10);
        counter->n = i;
        // Only one thread moves the clock, 20 times by a second, so the whole run stays within one
        // minute.
        if (t == 0 && i % 100 == 0) clock->Advance(seconds(1));
      }
      m.RemoveClientConnStatus(client);
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!done) {
        rpcStatsSnapshot s = m.snapshot(SentKey("*", "*"));
        // Holds during filing because snapshot reads the minute before the total.
        EXPECT_LE(Calls(s.minute), Calls(s.total));
        (void)m.getStats(SentKey("S1", "*"))->Errors();
        (void)m.Keys();
        (void)m.snapshotClientConnStatuses();
        (void)m.snapshotServerConnStatuses();
        (void)m.ServerActiveRequestCount();
      }
    });
  }
  // The filers are joined before done is set, so the readers keep running for as long as calls are
  // being filed.
  for (int t = 0; t < kFilers; ++t) threads[static_cast<std::size_t>(t)].join();
  done = true;
  for (std::size_t t = kFilers; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(Calls(m.snapshot(SentKey("*", "*")).total), kFilers * kCalls);
  EXPECT_TRUE(m.snapshotClientConnStatuses().Snaps.empty());
  serverConnStatusSnapshots servers = m.snapshotServerConnStatuses();
  ASSERT_EQ(servers.Snaps.size(), static_cast<std::size_t>(kFilers));
  // The server statuses were not removed, so they outlive their threads. Any of them will do: each
  // filer sent kind 0 on every fifth of its 2000 calls, which is 400.
  EXPECT_EQ(servers.Snaps[0].RequestStats[0].Count, kCalls / 5);
}

}  // namespace
}  // namespace rpc::observability::stats::rpcstats
