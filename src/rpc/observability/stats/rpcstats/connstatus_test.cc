/*
 * Checks connection statuses through the manager that registers them, since the statuses here are
 * obtained from its New...ConnStatus calls. A test changes a status through its setters, moves the
 * fake clock by hand, and compares a snapshot with exact values. The snapshots are copies, so a
 * later change shows only in a snapshot taken after it. The fixture builds a new clock and manager
 * for every test, so registrations and ages do not carry over.
 */
#include "rpc/observability/stats/rpcstats/connstatus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/flag/parse.h"
#include "rpc/observability/stats/rpcstats/manager.h"

namespace rpc::observability::stats::rpcstats {
namespace {

using std::chrono::seconds;

// Reports a constant, so that a sum over several statuses shows which counters were asked.
class FixedCounter final : public ActiveCounter {
 public:
  explicit FixedCounter(std::int64_t n) : n_(n) {}
  std::int64_t ActiveCount() override { return n_; }

 private:
  std::int64_t n_;
};

struct ConnStatusFixture : ::testing::Test {
  // Must stay above manager: members are initialised in declaration order, and manager's
  // initialiser reads this pointer.
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  Manager manager{clock};
};

TEST_F(ConnStatusFixture, ServerCountsEachRequestKindWithBytesAndAge) {
  for (int kind = 0; kind < kRequestKinds; ++kind) {
    std::shared_ptr<ServerConnStatus> status = manager.NewServerConnStatus(nullptr, "l", "r");
    status->RecordRequest(kind, 100);
    // Kinds 5 and -1 must be ignored. Had either landed in a slot, its 7 bytes or extra count
    // would show up in the comparison below.
    status->RecordRequest(5, 7);
    status->RecordRequest(-1, 7);
    clock->Advance(seconds(5));
    serverConnStatusSnapshots snaps = manager.snapshotServerConnStatuses();
    ASSERT_EQ(snaps.Snaps.size(), 1u);
    const auto& stats = snaps.Snaps[0].RequestStats;
    for (int k = 0; k < kRequestKinds; ++k) {
      const requestStatsSnapshot& r = stats[static_cast<std::size_t>(k)];
      if (k == kind) {
        EXPECT_EQ(r.Count, 1u) << kind;
        EXPECT_EQ(r.NumBytes, 100u) << kind;
        // Last is an age, not a time since the start. In the second pass the request arrives at 5
        // s and is read at 10 s, which must still give 5. A kind that received nothing reads 0.
        EXPECT_EQ(r.Last, 5) << kind;
      } else {
        EXPECT_EQ(r.Count, 0u) << kind << " " << k;
        EXPECT_EQ(r.NumBytes, 0u) << kind << " " << k;
        EXPECT_EQ(r.Last, 0) << kind << " " << k;
      }
    }
    // Keeps the registry at one status, which the size check and Snaps[0] of the next pass rely
    // on.
    manager.RemoveServerConnStatus(status);
  }
}

// A status made with an empty target takes the remote address as its name; one made with a target
// keeps it through SetAddrs. Both record the two addresses. SetOKAD differs in that it replaces a
// name already set.
TEST_F(ConnStatusFixture, SetAddrsNamesOnlyAnUnnamedStatus) {
  std::shared_ptr<ClientConnStatus> named = manager.NewClientConnStatus("backend.example:80");
  std::shared_ptr<ClientConnStatus> unnamed = manager.NewClientConnStatus("");
  named->SetAddrs("127.0.0.1:4000", "127.0.0.2:80");
  unnamed->SetAddrs("127.0.0.1:4001", "127.0.0.3:80");
  clientConnStatusSnapshot a = named->snapshot(), b = unnamed->snapshot();
  EXPECT_EQ(a.OKAD, "backend.example:80");
  EXPECT_EQ(a.Laddr, "127.0.0.1:4000");
  EXPECT_EQ(a.Raddr, "127.0.0.2:80");
  EXPECT_EQ(b.OKAD, "127.0.0.3:80");
  named->SetOKAD("peer-task");
  EXPECT_EQ(named->snapshot().OKAD, "peer-task");
}

TEST_F(ConnStatusFixture, ClientStateFollowsItsPrecedence) {
  struct Case {
    bool reachable, draining, lameduck, connected;
    const char* state;
    const char* sock;
  };
  // Being unreachable hides draining, which hides lameduck, and OK needs all three out of the way.
  // Rows two and three differ only in reachable, so they isolate the first step. The socket text
  // follows connected alone.
  const Case cases[] = {
      {false, false, false, false, "Unreachable", "Closed"},  // as created
      {false, true, true, true, "Unreachable", "Connected"},
      {true, true, true, true, "Draining", "Connected"},
      {true, false, true, false, "Lameduck", "Closed"},
      {true, false, false, true, "OK", "Connected"},
  };
  // One status serves all rows, so each setter must be able to clear a flag as well as set it. The
  // first row repeats the expected initial state.
  std::shared_ptr<ClientConnStatus> status = manager.NewClientConnStatus("b");
  for (const Case& c : cases) {
    status->SetReachable(c.reachable);
    status->SetDraining(c.draining);
    status->SetLameduck(c.lameduck);
    status->SetSockConnected(c.connected);
    clientConnStatusSnapshot s = status->snapshot();
    EXPECT_EQ(s.State, c.state) << c.reachable << c.draining << c.lameduck;
    EXPECT_EQ(s.SockState, c.sock);
  }
}

TEST_F(ConnStatusFixture, PendingCallsComeFromTheAttachedCounterOnly) {
  auto three = std::make_shared<FixedCounter>(3);
  auto four = std::make_shared<FixedCounter>(4);
  std::shared_ptr<ClientConnStatus> client = manager.NewClientConnStatus("b");
  client->SetActiveCounter(three);
  EXPECT_EQ(manager.snapshotClientConnStatuses().Snaps.at(0).ActiveCount, 3);
  client->SetActiveCounter(nullptr);
  EXPECT_EQ(manager.snapshotClientConnStatuses().Snaps.at(0).ActiveCount, 0);

  // The returned pointer is dropped on purpose: the registry's own reference keeps the status
  // alive and counted. The third status has no counter and adds 0, so the sum is 3 + 4 + 0 = 7.
  manager.NewServerConnStatus(three, "l", "r");
  std::shared_ptr<ServerConnStatus> second = manager.NewServerConnStatus(four, "l", "r");
  manager.NewServerConnStatus(nullptr, "l", "r");
  EXPECT_EQ(manager.ServerActiveRequestCount(), 7);
  second->SetActiveCounter(nullptr);
  EXPECT_EQ(manager.ServerActiveRequestCount(), 3);
  // This is the last owning reference to the counter, because the client was detached above. The
  // sum can fall to 0 only if a status does not keep its counter alive.
  three.reset();
  EXPECT_EQ(manager.ServerActiveRequestCount(), 0) << "a counter that is gone counts as detached";
}

// ExactlyOne is false for none, true for one and false again for two, so it cannot be read as "not
// empty".
TEST_F(ConnStatusFixture, RegistryListsWhatIsRegisteredAndKnowsWhenItIsOne) {
  EXPECT_FALSE(manager.snapshotClientConnStatuses().ExactlyOne);
  std::shared_ptr<ClientConnStatus> a = manager.NewClientConnStatus("a");
  EXPECT_TRUE(manager.snapshotClientConnStatuses().ExactlyOne);
  std::shared_ptr<ClientConnStatus> b = manager.NewClientConnStatus("b");
  clientConnStatusSnapshots two = manager.snapshotClientConnStatuses();
  EXPECT_EQ(two.Snaps.size(), 2u);
  EXPECT_FALSE(two.ExactlyOne);
  manager.RemoveClientConnStatus(a);
  // Removing twice must be harmless, and so must removing b from a manager that never registered
  // it: each manager erases by id from its own map only.
  manager.RemoveClientConnStatus(a);
  Manager other(clock);
  other.RemoveClientConnStatus(b);
  clientConnStatusSnapshots one = manager.snapshotClientConnStatuses();
  ASSERT_EQ(one.Snaps.size(), 1u);
  EXPECT_EQ(one.Snaps[0].ID, b->id());
  EXPECT_EQ(manager.clientConnStatuses().at(0), b);
  a->SetReachable(true);  // a removed status may still be updated
}

TEST(RpcConnID, TextIsLowerCaseHexWithoutLeadingZeros) {
  const std::pair<std::uintptr_t, const char*> cases[] = {
      {0, "0x0"}, {0x1, "0x1"}, {0xabc, "0xabc"}, {0x7f00deadbeef, "0x7f00deadbeef"}};
  for (auto [value, text] : cases) EXPECT_EQ(connID{value}.String(), text);
  auto clock = std::make_shared<base::FakeClock>();
  Manager m(clock);
  std::shared_ptr<ClientConnStatus> status = m.NewClientConnStatus("b");
  // The text must parse back to the same number, prefix included, so that an id printed somewhere
  // can be used to find its status again.
  base::Result<std::uint64_t> parsed = base::flag::ParseUint(status->id().String());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, status->id().value);
}

TEST_F(ConnStatusFixture, ServerSnapshotTextNamesThePeerAndItsAge) {
  std::shared_ptr<ServerConnStatus> plain = manager.NewServerConnStatus(nullptr, "[::1]:80", "[::1]:5000");
  std::shared_ptr<ServerConnStatus> named = manager.NewServerConnStatus(nullptr, "[::1]:80", "[::1]:5001");
  named->SetOKAD("client-task");
  // Both statuses were made before this step, so both are 62.5 s old, printed as 1m2.5s.
  clock->Advance(std::chrono::milliseconds(62'500));
  for (const serverConnStatusSnapshot& s : manager.snapshotServerConnStatuses().Snaps) {
    // Snapshots come in no fixed order, so the expected peer is chosen by id. A status still named
    // after its remote address prints the address once; a different name is followed by the
    // address.
    std::string peer = s.ID == plain->id() ? "[::1]:5000" : "client-task with addr [::1]:5001";
    EXPECT_EQ(s.String(clock->Now()), "<ServerConn " + s.ID.String() + " from " + peer + "; age 1m2.5s>");
  }
}

}  // namespace
}  // namespace rpc::observability::stats::rpcstats
