// A thousand client streams in a process that the system refuses threads: a child
// (rpc_thread_limit_driver) that becomes a user of its own and limits its threads (RLIMIT_NPROC)
// opens them against the echo streams of the test server in this process, a few one at a time
// (each echoed before the next opens, so they get their threads whatever the schedule, and kept
// open) and the rest at once. The child must not end on an uncaught std::system_error: streams
// that got no thread fail with the resource status, those on a connection that had to be given
// up for it end naming that, and once the streams are gone the child's channel serves again. How
// many of the streams opened at once get their echo before the limit is reached depends on the
// schedule (none, on a slow one), so it is recorded, not asserted.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/status/init.h"
#include "base/testutil/child.h"
#include "rpc/conn/conn.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"
#include "rpc/testing/call_dispatch.h"
#include "rpc/testing/echo_streams.h"
#include "rpc/testing/test_server.h"

namespace rpc {
namespace {

constexpr int kStreams = 1000;
// The streams opened one at a time first: each holds a thread, so far fewer than the spare ones.
constexpr int kWarmStreams = 10;
// The threads the child may start beyond those of its user when it sets the limit: enough for its
// start and a connection, far fewer than the streams need.
constexpr int kSpareThreads = 120;

// The lines of `text` that start with `prefix`, without it.
std::vector<std::string> LinesAfter(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
  }
  return out;
}

TEST(ThreadLimitTest, StreamsWithoutThreadsFailWithTheResourceStatusAndTheProcessServesOn) {
  base::status::Init();
  rpcstatus::Init();
  observability::policy::rpcdefaults::Init();
  Init();
  testing::EchoStreams();
  testing::EchoStreamRecord record;
  testing::DispatchConfig config;
  config.server = &record;
  testing::TestServer server({.serve = [&](conn& c) { testing::DispatchCalls(c, config); }});

  const base::testutil::ChildRun run = base::testutil::RunChild(
      {base::testutil::BuiltProgram("rpc_thread_limit_driver"), server.addr(), std::to_string(kStreams),
       std::to_string(kWarmStreams), std::to_string(kSpareThreads)});
  if (run.exit_code == 77) GTEST_SKIP() << run.out;
  const std::string tail = run.err.substr(run.err.size() > 4000 ? run.err.size() - 4000 : 0);
  ASSERT_EQ(run.how, "") << tail;
  EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << tail;

  EXPECT_EQ(LinesAfter(run.out, "warmup ok="), std::vector<std::string>{std::to_string(kWarmStreams) + " failed=0"})
      << run.out;
  const std::vector<std::string> phase1 = LinesAfter(run.out, "phase1 ok=");
  ASSERT_EQ(phase1.size(), 1u) << run.out;
  int ok = -1, resource = -1, abandoned = -1, lost = -1, other = -1;
  ASSERT_EQ(std::sscanf(phase1[0].c_str(), "%d resource=%d abandoned=%d lost=%d other=%d", &ok, &resource, &abandoned,
                        &lost, &other),
            5)
      << phase1[0];
  EXPECT_EQ(ok + resource + abandoned + lost + other, kStreams - kWarmStreams);
  EXPECT_GT(resource, 0) << "the limit was never reached: " << run.out;
  EXPECT_EQ(other, 0) << run.out;
  EXPECT_EQ(LinesAfter(run.out, "phase2 ok="), std::vector<std::string>{"20 failed=0"}) << run.out;
  ::testing::Test::RecordProperty("echoed", ok);
  ::testing::Test::RecordProperty("refused", resource);
  ::testing::Test::RecordProperty("abandoned", abandoned);
  ::testing::Test::RecordProperty("lost", lost);
}

}  // namespace
}  // namespace rpc
