/*
 * Runs the provider against a fake metadata server and checks both the answer it gives and the
 * number of requests it took to get it. Serve has to come first in a test, since it starts the
 * server and builds the provider that reads from it. The request log is what tells a kept answer
 * from a fresh one, because both can carry the same text.
 */
#include "cloud/auth/internal/universe_domain.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "cloud/auth/metadata/testing/fake_server.h"
#include "cloud/deployment/deployment.h"
#include "cloud/testing/kit.h"

namespace cloud::auth::internal {
namespace {

using ::cloud::auth::metadata::testing::FakeServer;

constexpr const char* kPath = "universe/universe-domain";

// The fake metadata server of testing/cloud/ with `replies` for the universe domain (none: the
// value is not defined), and a provider over a client that reads from it.
class UniverseDomainTest : public ::testing::Test {
 protected:
  // A null `replies` leaves the path out of the script, which makes the value not defined; an
  // array is the sequence of replies to give.
  void Serve(const nlohmann::json& replies) {
    nlohmann::json script = nlohmann::json::object();
    if (!replies.is_null()) script[kPath] = replies;
    server_.reset();
    auto started = FakeServer::Start(script.dump());
    ASSERT_TRUE(started.has_value()) << started.error().message();
    server_ = std::move(*started);
    // A new provider has no kept answer, so the first GetProperty after Serve goes to the server.
    provider_.emplace(metadata::NewWithOptions(metadata::Options{}));
  }
  std::size_t Requests() const { return server_->Log().size(); }

  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  base::ContextPtr ctx_ = base::Background(clock_);
  std::unique_ptr<FakeServer> server_;
  std::optional<ComputeUniverseDomainProvider> provider_;
};

TEST_F(UniverseDomainTest, ValueIsReadOnceForConcurrentCallers) {
  // The delay keeps the first request open while the other callers arrive and block on the
  // provider's mutex.
  Serve({{{"body", "example.invalid"}, {"delay", 0.2}}});
  std::vector<std::future<base::Result<std::string>>> callers;
  for (int i = 0; i < 8; ++i) {
    callers.push_back(std::async(std::launch::async, [&] { return provider_->GetProperty(ctx_); }));
  }
  for (auto& c : callers) EXPECT_EQ(c.get(), "example.invalid");
  EXPECT_EQ(provider_->GetProperty(ctx_), "example.invalid");
  // Nine calls, eight concurrent and one later, cost a single request.
  EXPECT_EQ(Requests(), 1u);
  EXPECT_EQ(server_->Log()[0].target, "/computeMetadata/v1/universe/universe-domain");
}

TEST_F(UniverseDomainTest, NotDefinedIsTheDefaultUniverseDomain) {
  Serve(nullptr);
  EXPECT_EQ(provider_->GetProperty(ctx_), deployment::Get().default_universe_domain);
}

TEST_F(UniverseDomainTest, ServerFailureIsKeptAfterTheServerRecovers) {
  nlohmann::json replies = nlohmann::json::array();
  // Six failures use up the tries the client makes for one GetProperty. The good seventh reply
  // would reach a second request, so a provider that asked again would be caught.
  for (int i = 0; i < 6; ++i) replies.push_back({{"status", 500}, {"body", "down"}});
  replies.push_back({{"body", "example.invalid"}});
  Serve(replies);
  // The client pauses between its tries on the context's clock: move it past every pause.
  auto first = std::async(std::launch::async, [&] { return provider_->GetProperty(ctx_); });
  while (first.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    // Time moves only while something waits on the clock, since a step taken before a pause begins
    // would not shorten it.
    if (clock_->Waiters() > 0) {
      clock_->Advance(std::chrono::seconds(2));
    } else {
      std::this_thread::yield();
    }
  }
  auto failed = first.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "compute: Received 500 `down`");
  EXPECT_EQ(Requests(), 6u);

  auto again = provider_->GetProperty(ctx_);
  ASSERT_FALSE(again);
  // The same error and an unchanged count show that the seventh reply was never fetched.
  EXPECT_EQ(again.error(), failed.error());
  EXPECT_EQ(Requests(), 6u);
}

TEST_F(UniverseDomainTest, FirstCallersOwnCancellationIsNotKept) {
  Serve({{{"body", "example.invalid"}}});
  // Cancelling the derived context leaves ctx_ live, so the second call can still reach the
  // server.
  auto [cancelled, cancel] = base::WithCancel(ctx_);
  cancel();
  auto first = provider_->GetProperty(cancelled);
  ASSERT_FALSE(first);
  EXPECT_TRUE(base::Is(first.error(), base::kErrCanceled)) << first.error().message();
  EXPECT_EQ(provider_->GetProperty(ctx_), "example.invalid");
}

}  // namespace
}  // namespace cloud::auth::internal
