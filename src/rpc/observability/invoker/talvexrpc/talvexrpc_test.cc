// The stats-tag handle of an outgoing call, inside and outside the agents' environment.
#include "rpc/observability/invoker/talvexrpc/talvexrpc.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "base/env.h"
#include "base/testutil/temp_dir.h"
#include "rpc/observability/invoker/invokerinfo/invokerinfo.h"
#include "rpc/observability/invoker/invokertalvex/invokertalvex.h"

namespace rpc::observability::invoker::talvexrpc {
namespace {

// Makes tags easy to look up by key; if a key occurred twice, the later value would win.
std::map<std::string, std::string> TagMap(const debug::talvex::Handle& h) {
  std::map<std::string, std::string> out;
  for (const auto& tag : h.Tags()) out[tag.Key] = tag.Value;
  return out;
}

class TalvexRPCTest : public ::testing::Test {
 protected:
  // The empty folder and the removed variables make FromEnv fail unless a test sets a name, and
  // the reset lets each test trigger its own first fill.
  void SetUp() override {
    base::SetEnv("INVOKER_INFO_METADATA_DIR", dir_.path().string());
    base::UnsetEnv("INVOKER_INFO_NAME");
    base::UnsetEnv("INVOKER_INFO_ROOT_SESSION_ID");
    invokerinfo::ResetForTest();
  }
  void TearDown() override {
    // Stops a refresh task that may be running before the variables it reads are removed.
    invokerinfo::ResetForTest();
    base::UnsetEnv("INVOKER_INFO_METADATA_DIR");
    base::UnsetEnv("INVOKER_INFO_NAME");
    base::UnsetEnv("INVOKER_INFO_ROOT_SESSION_ID");
  }
  base::testutil::TempDir dir_{"talvexrpc"};
};

TEST_F(TalvexRPCTest, OutsideTheEnvironmentTheContextsHandleIsUsedAndTheCacheUntouched) {
  auto restore = invokertalvex::SetInEnvironmentForTest(false);
  // With a name set, a read would succeed and fill the cache, so the null Cached() at the end
  // shows that no read took place.
  base::SetEnv("INVOKER_INFO_NAME", "n");
  auto [none, found_none] = FromContext(base::Background());
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(found_none);
  auto tagged = debug::talvex::NewContext(base::Background(), {{"k", "v"}});
  ASSERT_TRUE(tagged);
  auto [handle, found] = FromContext(*tagged);
  EXPECT_TRUE(found);
  // Compares pointers: outside the environment the very same handle comes back, not a copy.
  EXPECT_EQ(handle, debug::talvex::FromContext(*tagged));
  EXPECT_EQ(invokerinfo::Cached(), nullptr) << "the cache was never filled";
  restore();
}

// Follows one call through the whole path: the variables fill the cache, NewHandle turns the
// cached information into tags, and these join the tag "k" that the context already had.
TEST_F(TalvexRPCTest, InsideTheEnvironmentCallsCarryTheInvokerTags) {
  auto restore = invokertalvex::SetInEnvironmentForTest(true);
  base::SetEnv("INVOKER_INFO_NAME", "n");
  base::SetEnv("INVOKER_INFO_ROOT_SESSION_ID", "trajectory-7");
  auto tagged = debug::talvex::NewContext(base::Background(), {{"k", "v"}});
  ASSERT_TRUE(tagged);
  auto [handle, found] = FromContext(*tagged);
  EXPECT_TRUE(found);
  ASSERT_NE(handle, nullptr);
  const auto tags = TagMap(*handle);
  EXPECT_EQ(tags.at("k"), "v") << "the caller's tags stay";
  EXPECT_EQ(tags.at("invoker_info_environment"), "pondrel");
  EXPECT_EQ(tags.at("invoker_info_trajectory_id"), "trajectory-7");
  // The agent tag comes from the metadata file's name and not from INVOKER_INFO_NAME, so it is
  // unknown here although that variable is "n".
  EXPECT_EQ(tags.at("invoker_info_agent"), "unknown");
  restore();
}

TEST_F(TalvexRPCTest, NewHandleFallsBackToUnknown) {
  auto restore = invokertalvex::SetInEnvironmentForTest(false);
  // With the flag off and neither a handle nor information, all five tags are still present.
  const auto tags = TagMap(*invokertalvex::NewHandle(nullptr, nullptr));
  for (const char* key : {"invoker_info_environment", "invoker_info_agent", "invoker_info_dataset",
                          "invoker_info_trajectory_id", "invoker_info_experiment_id"}) {
    EXPECT_EQ(tags.at(key), "unknown") << key;
  }
  ::invokerinfo::InvokerInfo info;
  auto* metadata = info.mutable_metadata()->mutable_agent_experiment_metadata();
  metadata->set_name("agent");
  metadata->set_dataset_name("ds");
  metadata->set_experiment_id(0);
  const auto with = TagMap(*invokertalvex::NewHandle(nullptr, &info));
  EXPECT_EQ(with.at("invoker_info_agent"), "agent");
  EXPECT_EQ(with.at("invoker_info_dataset"), "ds");
  EXPECT_EQ(with.at("invoker_info_experiment_id"), "0") << "a set experiment id counts, even 0";
  // The information is given but has no root session id, and an empty one counts as unknown.
  EXPECT_EQ(with.at("invoker_info_trajectory_id"), "unknown");
  restore();
}

// The prefix must stand at the very start and in lower case; "pdl" fails for want of the hyphen,
// while "pdl-" alone is enough.
TEST(InvokerTalvexTest, EnvironmentHostNames) {
  const struct {
    const char* name;
    bool in;
  } cases[] = {{"pdl-", true}, {"pdl-worker-3", true}, {"pdl", false}, {"xpdl-1", false}, {"PDL-1", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(invokertalvex::IsEnvironmentHost(c.name), c.in) << c.name;
}

}  // namespace
}  // namespace rpc::observability::invoker::talvexrpc
