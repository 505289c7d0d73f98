// The invoker information from the environment and the metadata file, and its cache.
#include "rpc/observability/invoker/invokerinfo/invokerinfo.h"

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <filesystem>

#include "base/env.h"
#include "base/testutil/child.h"
#include "base/testutil/temp_dir.h"

namespace rpc::observability::invoker::invokerinfo {
namespace {

// The fixture clears these around each test, so that values from the surrounding environment
// cannot change a result.
const char* const kInvokerVariables[] = {
    "INVOKER_INFO_NAME",  "INVOKER_INFO_SESSION_ID",       "INVOKER_INFO_ROOT_NAME",   "INVOKER_INFO_ROOT_SESSION_ID",
    "INVOKER_INFO_CHAIN", "INVOKER_INFO_SESSION_ID_CHAIN", "INVOKER_INFO_METADATA_DIR"};

// The metadata in its wire form, encoded by protoc from text.
std::string EncodeMetadata(const std::string& text) {
  // protoc with --encode reads the text form on standard input and writes the binary form to
  // standard output, so the bytes do not come from this program's own generated classes.
  const base::testutil::ChildRun run = base::testutil::RunChild(
      {"protoc", "--encode=invokerinfo.AgentExperimentMetadata",
       "-I" HALVANE_SOURCE_DIR "/src/rpc/observability/invoker/invokerinfo", "invokerinfo.proto"},
      {}, {}, text);
  // An ASSERT macro returns void and would not compile in a function that returns a string, so a
  // failed run is only recorded and the output is returned anyway.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

// A fake ticker: the test hands it ticks and waits for the refresh each one causes.
class QueueTickSource final : public TickSource {
 public:
  // Shared by the test and the source, so the test can push ticks and still read `stopped` after
  // the refresh task has let go of its source.
  struct Channel {
    std::mutex mu;
    // The _any variant is needed because std::condition_variable has no wait that takes a stop
    // token.
    std::condition_variable_any cv;
    std::deque<Tick> ticks;
    bool closed = false;
    bool stopped = false;
  };
  explicit QueueTickSource(std::shared_ptr<Channel> ch) : ch_(std::move(ch)) {}
  std::optional<Tick> Next(std::stop_token stop) override {
    std::unique_lock lock(ch_->mu);
    // The wait returns the predicate's last value, so a stop request with an empty queue gives
    // false, while a tick already queued is still delivered. The second test covers a closed
    // channel with no ticks left, where the predicate is true but there is nothing to pop.
    if (!ch_->cv.wait(lock, stop, [&] { return !ch_->ticks.empty() || ch_->closed; }) || ch_->ticks.empty()) {
      return std::nullopt;
    }
    Tick t = ch_->ticks.front();
    ch_->ticks.pop_front();
    return t;
  }
  // Only records the call for the test to check. Nobody needs waking, because the task that calls
  // Stop is the one that would wait in Next.
  void Stop() override {
    std::lock_guard lock(ch_->mu);
    ch_->stopped = true;
  }

 private:
  std::shared_ptr<Channel> ch_;
};

class InvokerInfoTest : public ::testing::Test {
 protected:
  // Pointing the metadata directory at an empty temporary folder keeps FromEnv away from the
  // host's temporary place, where a real metadata file could lie. The reset drops a cache left by
  // an earlier test in the same process.
  void SetUp() override {
    for (const char* v : kInvokerVariables) base::UnsetEnv(v);
    base::SetEnv("INVOKER_INFO_METADATA_DIR", dir_.path().string());
    ResetForTest();
  }
  // The reset comes first so that the refresh task has stopped before the variables it reads are
  // removed.
  void TearDown() override {
    ResetForTest();
    for (const char* v : kInvokerVariables) base::UnsetEnv(v);
  }
  std::string MetadataPath() const { return dir_.Path(kMetadataFileName); }

  base::testutil::TempDir dir_{"invokerinfo"};
};

// Checks which variables count by being set and which by their value. A name set to "" is enough
// for success, while a session id without a name is an error. An empty chain splits into one empty
// part, so "a/b" without session ids is 2 against 1 and fails, yet with both chains empty the
// result has no chain at all.
TEST_F(InvokerInfoTest, FromEnvCases) {
  const struct {
    std::vector<std::pair<const char*, const char*>> vars;
    const char* error;     // empty: success
    const char* expected;  // text form of the result
  } cases[] = {
      {{}, "no invoker info found in env vars or metadata file", ""},
      {{{"INVOKER_INFO_SESSION_ID", "s"}}, "INVOKER_INFO_NAME is required when the metadata file is missing", ""},
      {{{"INVOKER_INFO_NAME", ""}}, "", "name: \"\""},
      {{{"INVOKER_INFO_NAME", "n"}, {"INVOKER_INFO_SESSION_ID", "s"}, {"INVOKER_INFO_ROOT_NAME", "r"},
        {"INVOKER_INFO_ROOT_SESSION_ID", "rs"}},
       "",
       "name: \"n\" session_id: \"s\" root_name: \"r\" root_session_id: \"rs\""},
      {{{"INVOKER_INFO_NAME", "n"}, {"INVOKER_INFO_CHAIN", "a/b"}, {"INVOKER_INFO_SESSION_ID_CHAIN", "1/2"}},
       "",
       "name: \"n\" chain { name: \"a\" session_id: \"1\" } chain { name: \"b\" session_id: \"2\" }"},
      {{{"INVOKER_INFO_NAME", "n"}, {"INVOKER_INFO_CHAIN", "a/b"}},
       "INVOKER_INFO_CHAIN and INVOKER_INFO_SESSION_ID_CHAIN must have the same length. INVOKER_INFO_CHAIN: \"a/b\" "
       "(length 2), INVOKER_INFO_SESSION_ID_CHAIN: \"\" (length 1)",
       ""},
      {{{"INVOKER_INFO_NAME", "n"}, {"INVOKER_INFO_CHAIN", ""}}, "", "name: \"n\""},
      // An empty chain beside session ids still splits into one empty name.
      {{{"INVOKER_INFO_NAME", "n"}, {"INVOKER_INFO_CHAIN", ""}, {"INVOKER_INFO_SESSION_ID_CHAIN", "x"}},
       "",
       "name: \"n\" chain { name: \"\" session_id: \"x\" }"},
  };
  for (const auto& c : cases) {
    // The directory variable stays, or the cases would look for the metadata file in the host's
    // temporary place.
    for (const char* v : kInvokerVariables) {
      if (std::string_view(v) != "INVOKER_INFO_METADATA_DIR") base::UnsetEnv(v);
    }
    std::string label;
    for (const auto& [name, value] : c.vars) {
      base::SetEnv(name, value);
      label += std::string(name) + "=" + value + " ";
    }
    auto info = FromEnv();
    // A case with an error text expects exactly that message and skips the comparison of results.
    if (*c.error != '\0') {
      ASSERT_FALSE(info) << label;
      EXPECT_EQ(info.error().message(), c.error) << label;
      continue;
    }
    // The streamed operands are evaluated only when the assertion fails, so error() is not called
    // on a success.
    ASSERT_TRUE(info) << label << info.error().message();
    ::invokerinfo::InvokerInfo expected;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.expected, &expected));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*info, expected)) << label << info->ShortDebugString();
  }
}

TEST_F(InvokerInfoTest, MetadataFileAloneAndItsRefusals) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before FromEnv opens it.
  std::ofstream(MetadataPath()) << EncodeMetadata("experiment_id: 77 name: \"agent\" dataset_name: \"ds\"");
  auto info = FromEnv();
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->ShortDebugString(),
            "metadata { agent_experiment_metadata { experiment_id: 77 dataset_name: \"ds\" name: \"agent\" } }");

  // A file that does not parse is skipped.
  std::ofstream(MetadataPath()) << "\xff\xff\xff";
  info = FromEnv();
  // The read succeeds with no name set, unlike in the first case of FromEnvCases, because here a
  // file is present even though its content is skipped.
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->has_metadata());

  // A symbolic link is not followed, even to a good file.
  const std::string target = dir_.Write("real", EncodeMetadata("name: \"linked\""));
  // create_symlink throws when the path already exists, so the file from the step above has to go
  // first.
  std::filesystem::remove(MetadataPath());
  std::filesystem::create_symlink(target, MetadataPath());
  base::SetEnv("INVOKER_INFO_NAME", "n");
  info = FromEnv();
  ASSERT_TRUE(info);
  // Had the link been followed, the agent name "linked" would show up here as metadata.
  EXPECT_EQ(info->ShortDebugString(), "name: \"n\"");
}

// Drives the refresh task by hand, one tick at a time, so that each change of the environment is
// seen by exactly one known read and no real time passes.
TEST_F(InvokerInfoTest, CacheFillsOnceAndRefreshFollowsTheEnvironment) {
  auto channel = std::make_shared<QueueTickSource::Channel>();
  int factories = 0;
  SetTickerFactoryForTest([&](base::Duration period) {
    EXPECT_EQ(period, std::chrono::seconds(60));
    ++factories;
    return std::make_unique<QueueTickSource>(channel);
  });
  // Returns only after the refresh caused by this tick is over, so the cache can be checked
  // straight away. It would wait forever if no refresh task were running.
  auto tick = [&] {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> refreshed = done->get_future();
    {
      std::lock_guard lock(channel->mu);
      channel->ticks.push_back(Tick{done});
    }
    channel->cv.notify_all();
    refreshed.wait();
  };

  // The first read fails, so the refresh task starts.
  InitializeCache(std::chrono::seconds(60), true);
  EXPECT_EQ(Cached(), nullptr);
  base::SetEnv("INVOKER_INFO_NAME", "first");
  InitializeCache(std::chrono::seconds(60), true);
  EXPECT_EQ(Cached(), nullptr) << "only the first call reads";
  tick();
  ASSERT_NE(Cached(), nullptr);
  EXPECT_EQ(Cached()->name(), "first");
  // Holding the pointer keeps the old object alive, so an equal address after the next tick proves
  // that the object was kept and not rebuilt at the same place.
  const auto same = Cached();
  tick();
  EXPECT_EQ(Cached(), same) << "an equal read keeps the cached value";
  base::SetEnv("INVOKER_INFO_NAME", "second");
  tick();
  EXPECT_EQ(Cached()->name(), "second");
  // The variables and the file vanish: the cache empties.
  base::UnsetEnv("INVOKER_INFO_NAME");
  tick();
  EXPECT_EQ(Cached(), nullptr);

  // Done here and not left to TearDown, because `stopped` may be read only once the task has
  // ended, and the factory refers to locals of this test.
  ResetForTest();
  EXPECT_TRUE(channel->stopped) << "the reset stops the task, which stops its ticker";
  EXPECT_EQ(factories, 1);
}

// Covers the three ways the start condition can go when the first read succeeds: refreshing only
// on failure, a period of 0, and a positive period with refreshing asked for. Only the last one
// calls the factory.
TEST_F(InvokerInfoTest, SuccessfulFirstReadStartsNoTaskWhenRefreshingOnlyOnFailure) {
  int factories = 0;
  // The reset restores the default factory, so the fake one goes in again after each.
  auto install = [&] {
    SetTickerFactoryForTest([&](base::Duration) {
      ++factories;
      // Nothing pushes a tick into this channel, so the task waits in Next until the reset stops
      // it.
      return std::make_unique<QueueTickSource>(std::make_shared<QueueTickSource::Channel>());
    });
  };
  install();
  base::SetEnv("INVOKER_INFO_NAME", "n");
  InitializeCache(std::chrono::seconds(60), true);
  EXPECT_EQ(Cached()->name(), "n");
  ResetForTest();
  install();
  // The flag alone would allow the task here; the period of 0 is what prevents it.
  InitializeCache(std::chrono::seconds(0), false);
  ResetForTest();
  EXPECT_EQ(factories, 0);
  install();
  InitializeCache(std::chrono::seconds(1), false);
  ResetForTest();
  EXPECT_EQ(factories, 1) << "a period with refreshing always starts the task";
}

}  // namespace
}  // namespace rpc::observability::invoker::invokerinfo
