// The agent's address from a fake metadata server on loopback (HVRK_METADATA_HOST), through the
// metadata client, with the hour measured on a fake clock.
#include "cloud/transport/internal/mtls_config.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/auth/metadata/metadata.h"
#include "cloud/platform/stdlog/stdlog.h"
#include "cloud/testing/loopback_server.h"
#include "cloud/testing/scoped_env.h"

namespace cloud::transport::internal {
namespace {

using cloud::testing::LoopbackServer;
using cloud::testing::Reply;
using ::cloud::testing::ScopedEnv;

// The standard logger's lines while it lives.
class CapturedLog {
 public:
  CapturedLog() {
    previous_ = platform::stdlog::Default().SetWriter([this](std::string_view line) {
      std::lock_guard<std::mutex> l(mu_);
      lines_.emplace_back(line);
    });
  }
  ~CapturedLog() { platform::stdlog::Default().SetWriter(previous_); }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
  }

 private:
  platform::stdlog::Writer previous_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_
};

// A fake metadata server the metadata client reaches, and the hour on a fake clock.
class MTLSConfigTest : public ::testing::Test {
 protected:
  // The server's end waits for open keep-alive connections: close the client's first.
  void TearDown() override { auth::metadata::NewWithOptions()->hc()->CloseIdleConnections(); }

  std::string Address() { return GetSSAAddress(); }

  LoopbackServer server_;
  ScopedEnv host_{"HVRK_METADATA_HOST", "127.0.0.1:" + std::to_string(server_.port())};
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  ScopedMTLSConfigFetch scoped_{nullptr, clock_};
  CapturedLog log_;
};

constexpr const char* kGood = R"({"ssa": {"plaintext_address": "127.0.0.9:1234", "mtls_address": "127.0.0.9:1235"}})";

TEST_F(MTLSConfigTest, AnAnswerGivesThePlaintextAddress) {
  server_.Script({{.body = kGood}});
  EXPECT_EQ(Address(), "127.0.0.9:1234");
  EXPECT_EQ(Address(), "127.0.0.9:1234");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/computeMetadata/v1/instance/platform-security/auto-mtls-configuration");
  EXPECT_EQ(requests[0].header.Get("Metadata-Flavor"), "Halvane");
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(MTLSConfigTest, AnAnswerWithoutSSAMeansNoAgentForAnHour) {
  server_.Script({{.body = R"({"ssa": null, "other": 1})"}, {.body = kGood}});
  EXPECT_EQ(Address(), "");
  const auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("returned MTLS config from MDS endpoint is invalid: "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].back(), '\n');

  // The server would now answer well, but the useless answer holds for its hour.
  clock_->Advance(std::chrono::hours(1));
  EXPECT_EQ(Address(), "");
  EXPECT_EQ(server_.Requests().size(), 1u);
  clock_->Advance(std::chrono::seconds(1));
  EXPECT_EQ(Address(), "127.0.0.9:1234");
  EXPECT_EQ(server_.Requests().size(), 2u);
  EXPECT_EQ(log_.Lines().size(), 1u);
}

TEST_F(MTLSConfigTest, FailuresAreLoggedAndGiveNoAgent) {
  struct Case {
    Reply reply;
    const char* line;
  } cases[] = {
      {{.status = 500, .body = "restarting"}, "querying MTLS config from MDS endpoint failed: "},
      {{.status = 404}, "querying MTLS config from MDS endpoint failed: "},
      {{.body = "{\"ssa\": "}, "unmarshalling MTLS config from MDS endpoint failed: "},
      {{.body = "[1, 2]"}, "unmarshalling MTLS config from MDS endpoint failed: "},
      {{.body = R"({"ssa": {"plaintext_address": 7}})"}, "unmarshalling MTLS config from MDS endpoint failed: "},
  };
  for (const Case& c : cases) {
    ScopedMTLSConfigFetch fresh(nullptr, clock_);  // starts from nothing asked
    server_.Script({c.reply});
    const std::size_t before = log_.Lines().size();
    // The metadata client pauses between its tries on the context's clock: move it along.
    auto done = std::async(std::launch::async, [&] { return Address(); });
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (clock_->Waiters() > 0) {
        clock_->Advance(std::chrono::seconds(1));
      } else {
        std::this_thread::yield();
      }
    }
    EXPECT_EQ(done.get(), "") << c.line;
    const auto lines = log_.Lines();
    ASSERT_EQ(lines.size(), before + 1) << c.line;
    EXPECT_NE(lines.back().find(c.line), std::string::npos) << lines.back();
  }
  // A 500 is tried again by the metadata client: six requests for that one query.
  const auto requests = server_.Requests();
  EXPECT_GE(requests.size(), 6u + 4u);
}

TEST_F(MTLSConfigTest, ConcurrentFirstCallersShareOneRequest) {
  constexpr int kCallers = 8;
  std::latch start(kCallers);
  // The answer waits until every caller has set out, so the others ask while it is pending.
  server_.Handle([&](const cloud::testing::RecordedRequest&) {
    start.wait();
    return Reply{.body = kGood};
  });
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kCallers; ++i) {
    answers.push_back(std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      return Address();
    }));
  }
  for (auto& a : answers) EXPECT_EQ(a.get(), "127.0.0.9:1234");
  EXPECT_EQ(server_.Requests().size(), 1u);
}

}  // namespace
}  // namespace cloud::transport::internal
