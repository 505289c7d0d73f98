#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "cloud/auth/metadata/metadata.h"
#include "cloud/auth/metadata/testing/testing.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/testing/kit.h"
#include "cloud/testing/scoped_env.h"

namespace cloud::auth::metadata {
namespace {

using cloud::testing::LoopbackServer;
using cloud::testing::RecordedRequest;
using cloud::testing::Reply;
using ::cloud::testing::ScopedEnv;

// Holds the probe target's answer back until opened.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// How the probe target answers.
enum class Target { kHangs, kWithFlavor, kWithoutFlavor, kOtherFlavor };

// The probe's peers on loopback: an HTTP server at the probe address and "localhost" as the DNS
// name, which resolves to 127.0.0.1 only. With the server on 127.0.0.1 the DNS probe therefore
// answers true, with the server on 127.0.0.2 false. The HTTP answer is held back until the DNS
// probe has answered, so the DNS answer always comes first.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { metadata::testing::ResetForTesting(); }
  void TearDown() override { metadata::testing::ResetForTesting(); }

  bool Probe(Target target, bool dns_matches, bool hint, std::function<bool(const base::ContextPtr&)> run = nullptr) {
    auto gate = std::make_shared<Gate>();
    LoopbackServer server({.address = dns_matches ? "127.0.0.1" : "127.0.0.2"});
    server.Handle([gate, target](const RecordedRequest&) {
      if (target == Target::kHangs) return Reply{.mode = Reply::Mode::kHang};
      gate->Wait();
      switch (target) {
        case Target::kWithFlavor: return Reply{.headers = {{"Metadata-Flavor", "Halvane"}}};
        case Target::kOtherFlavor: return Reply{.headers = {{"Metadata-Flavor", "halvane"}}};
        default: return Reply{.headers = {{"Server", "something else"}}};
      }
    });
    deployment::Values values = deployment::Get();
    values.metadata_probe_address = (dns_matches ? "127.0.0.1:" : "127.0.0.2:") + std::to_string(server.port());
    values.metadata_dns_name = "localhost";
    deployment::testing::ScopedValues redirect(values);
    internal::Hooks hooks = internal::PlatformHooks();
    hooks.system_info_hint = [hint] { return hint; };
    hooks.dns_probe = [gate](const base::ContextPtr& ctx, const internal::ProbeTarget& target) {
      const bool answer = internal::DNSProbe(ctx, target);
      gate->Open();
      return answer;
    };
    metadata::testing::ScopedHooks scoped(std::move(hooks));
    ScopedEnv env(std::string(kMetadataHostEnv).c_str(), std::nullopt);

    const bool answer = run ? run(ctx_) : NewWithOptions()->OnHVRKWithContext(ctx_);
    requests_ = server.Requests();
    // Before the server goes: no handler is left waiting, and the shared client's connection to
    // it is closed rather than kept for reuse.
    gate->Open();
    NewWithOptions()->hc()->CloseIdleConnections();
    return answer;
  }

  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  base::ContextPtr ctx_ = base::Background(clock_);
  std::vector<RecordedRequest> requests_;
};

TEST_F(ProbeTest, WithoutTheHintTheFirstAnswerDecides) {
  EXPECT_TRUE(Probe(Target::kHangs, /*dns_matches=*/true, /*hint=*/false));
  EXPECT_FALSE(Probe(Target::kWithFlavor, /*dns_matches=*/false, /*hint=*/false));
}

TEST_F(ProbeTest, WithTheHintAFalseFirstAnswerWaitsForTheSecond) {
  struct Case {
    Target target;
    bool dns_matches;
    bool want;
  };
  const Case cases[] = {
      {Target::kWithFlavor, false, true},
      {Target::kWithoutFlavor, false, false},
      {Target::kOtherFlavor, false, false},
      {Target::kHangs, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.target));
    EXPECT_EQ(Probe(c.target, c.dns_matches, /*hint=*/true), c.want);
  }
}

TEST_F(ProbeTest, TheProbeRequestIsAPlainGetOfTheAddress) {
  ASSERT_TRUE(Probe(Target::kWithFlavor, /*dns_matches=*/false, /*hint=*/true));
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].method, "GET");
  EXPECT_EQ(requests_[0].target, "/");
  EXPECT_EQ(requests_[0].header.Get("User-Agent"), deployment::Get().metadata_user_agent_token + "/0.1");
  EXPECT_FALSE(requests_[0].header.Has("Metadata-Flavor"));
}

TEST_F(ProbeTest, WithTheHintAMissingSecondAnswerIsFalseAfterFiveSeconds) {
  const base::TimePoint start = clock_->Now();
  const bool answer = Probe(Target::kHangs, /*dns_matches=*/false, /*hint=*/true, [this](const base::ContextPtr& ctx) {
    auto done = std::async(std::launch::async, [ctx] { return NewWithOptions()->OnHVRKWithContext(ctx); });
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      clock_->Advance(std::chrono::milliseconds(100));
    }
    return done.get();
  });
  EXPECT_FALSE(answer);
  EXPECT_GE(clock_->Now() - start, std::chrono::seconds(5));
}

TEST_F(ProbeTest, ThePackageLevelAnswerIsComputedOnce) {
  const bool first = Probe(Target::kWithFlavor, /*dns_matches=*/false, /*hint=*/true,
                           [](const base::ContextPtr& ctx) { return OnHVRKWithContext(ctx); });
  EXPECT_TRUE(first);
  EXPECT_EQ(requests_.size(), 1u);
  // Another caller, with a context that has already ended, gets the kept answer and no probe.
  auto [ended, cancel] = base::WithCancel(ctx_);
  cancel();
  EXPECT_TRUE(Probe(Target::kWithoutFlavor, /*dns_matches=*/false, /*hint=*/false,
                    [ended = ended](const base::ContextPtr&) { return OnHVRKWithContext(ended); }));
  EXPECT_EQ(requests_.size(), 0u);
}

TEST(ProductNameTest, OnlyANameBeginningWithTheMakerSuggestsAVM) {
  const std::pair<std::string_view, bool> cases[] = {
      {"Halvane Compute Engine\n", true}, {"  Halvane", true}, {"halvane", false},
      {"", false},                          {"VirtualBox", false}, {"Standard PC (Q35 + ICH9, 2009)", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(internal::ProductNameSuggestsVM(name), want) << name;
}

}  // namespace
}  // namespace cloud::auth::metadata
