/*
 * Exercises the duplicate table through its life cycle: which outcomes are reusable, how entries
 * are charged and evicted, and what waiting duplicates receive. Local tables are used throughout,
 * so no test leaves entries in the process's table.
 */
#include "rpc/server/dup_suppress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/status/init.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc {
namespace {

namespace rs = rpcstatus;
using base::status::Status;

class DupSuppressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::status::Init();
    rs::Init();
  }
};

// Success is reusable in each form, and errors are judged by their space and not by their code.
TEST_F(DupSuppressTest, ReusableOutcomes) {
  struct Case {
    const char* name;
    Status status;
    bool reusable;
  } cases[] = {
      {"none", Status(), true},
      {"RPC OK", Status(rs::RPCSpace(), rs::kOK, ""), true},
      {"application error", Status(rs::AppSpace(), 7, "bad input"), true},
      {"zero-application error", Status(rs::ZeroAppSpace(), 0, "failed"), true},
      {"RPC DEADLINE_EXCEEDED", Status(rs::RPCSpace(), rs::kDeadlineExceeded, "late"), false},
      {"RPC SERVER_ERROR", Status(rs::RPCSpace(), rs::kServerError, "broken"), false},
      {"generic error", Status(nullptr, 13, "internal"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(reusable(c.status), c.reusable) << c.name;
}

// Completes a fresh entry of `table` under `id` with `payloadBytes` bytes and an OK status.
void Complete(dupTable& table, std::uint64_t id, std::size_t payloadBytes) {
  // A failed ASSERT returns from this helper only, so the calling test would carry on.
  auto [entry, made] = table.start(id);
  ASSERT_TRUE(made);
  table.finish(entry, Status(), base::Bytes(payloadBytes, 0x5a));
}

TEST_F(DupSuppressTest, EvictsOldestCompletedFirstAndChargesPayloadPlus80) {
  dupTable table;
  Complete(table, 1, 600'000);
  EXPECT_EQ(table.charged(), 600'080);
  // The sum is 1,100,160 against a limit of 1,048,576; dropping the first entry is enough.
  Complete(table, 2, 500'000);  // 600 080 + 500 080 > 1 MiB: the first goes
  EXPECT_FALSE(table.contains(1));
  EXPECT_TRUE(table.contains(2));
  EXPECT_EQ(table.charged(), 500'080);

  // Completion order, not arrival order: 3 arrives before 4 but completes after it.
  dupTable small(1000);
  auto [e3, made3] = small.start(3);
  Complete(small, 4, 400);
  small.finish(e3, Status(), base::Bytes(400));
  // The total is 1140, and removing entry 4 brings it to 660, so eviction stops before entry 3.
  Complete(small, 5, 100);  // 480 + 480 + 180 > 1000: 4, the oldest completed, goes
  EXPECT_FALSE(small.contains(4));
  EXPECT_TRUE(small.contains(3));
  EXPECT_TRUE(small.contains(5));

  // An entry alone over the limit evicts itself, and the emptied list takes new entries.
  Complete(small, 6, 2000);
  for (std::uint64_t id : {3, 5, 6}) EXPECT_FALSE(small.contains(id)) << id;
  EXPECT_EQ(small.charged(), 0);
  // Fails if eviction leaves a stale tail behind, because the new entry would then be linked to a
  // removed one and not become the oldest.
  Complete(small, 7, 10);
  EXPECT_TRUE(small.contains(7));
  EXPECT_EQ(small.charged(), 90);
}

TEST_F(DupSuppressTest, WaitingDuplicatesReplayOrRunThemselves) {
  struct Case {
    const char* name;
    Status status;
    bool replayed;
  } cases[] = {
      {"application error is replayed", Status(rs::AppSpace(), 42, "no such item"), true},
      {"RPC error is not", Status(rs::RPCSpace(), rs::kCancelled, "gone"), false},
  };
  for (const Case& c : cases) {
    dupTable table;
    auto [first, made] = table.start(9);
    ASSERT_TRUE(made);
    // Sized in advance so the references taken by the threads stay valid. Each thread writes only
    // its own slot, which is read after the join.
    std::vector<std::optional<dupReplay>> seen(3);
    std::vector<std::thread> duplicates;
    for (auto& out : seen) {
      // All the duplicates find the entry before finish runs. Whether a thread reaches await
      // before or after finish is left open, and both orders must give the same result.
      auto [entry, madeAgain] = table.start(9);
      ASSERT_FALSE(madeAgain);
      ASSERT_EQ(entry, first);
      duplicates.emplace_back([&table, entry, &out] { out = table.await(entry); });
    }
    table.finish(first, c.status, base::Bytes{1, 2, 3});
    for (auto& t : duplicates) t.join();
    for (const auto& out : seen) {
      ASSERT_EQ(out.has_value(), c.replayed) << c.name;
      if (!out) continue;
      EXPECT_TRUE(out->Error.Equal(c.status)) << c.name;
      EXPECT_EQ(out->AppCode, 42) << c.name;
      EXPECT_EQ(out->Pay, (base::Bytes{1, 2, 3})) << c.name;
    }
    EXPECT_EQ(table.contains(9), c.replayed) << c.name;
    // A later request with the id finds the stored response, or is a first execution again.
    EXPECT_EQ(table.start(9).second, !c.replayed) << c.name;
  }
}

}  // namespace
}  // namespace rpc
