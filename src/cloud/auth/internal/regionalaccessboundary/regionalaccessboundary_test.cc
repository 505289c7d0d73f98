/*
 * Tests the lookup feature from the environment switch to the header value, mostly over real HTTP
 * to local servers. A scripted HTTPS server plays the lookup endpoint, and a fake metadata server
 * answers for the VM config. The main fixture redirects the deployment's IAM credentials host to
 * its server, builds a provider over a fixed token, and asks for header values with a caller's
 * token. Expiries, cool-downs and retry pauses are measured on a fake clock that moves when a test
 * advances it, so six hours pass at once. Serve has to run before a lookup that is meant to reach
 * the server.
 */
#include "cloud/auth/internal/regionalaccessboundary/regionalaccessboundary.h"

#include <any>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/context.h"
#include "cloud/auth/internal/regionalaccessboundary/testing/testing.h"
#include "cloud/auth/metadata/metadata.h"
#include "cloud/auth/metadata/testing/fake_server.h"
#include "cloud/auth/metadata/testing/testing.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/errors.h"
#include "cloud/platform/http/transport.h"
#include "cloud/testing/kit.h"
#include "cloud/transport/hurm/internallog/internallog.h"
#include "cloud/transport/hurm/internallog/testing/capture.h"

namespace cloud::auth::internal::regionalaccessboundary {
namespace {

namespace http = platform::http;
namespace internallog = ::cloud::transport::hurm::internallog;
using internallog::testing::CapturedLog;
using cloud::testing::LoggedRequest;
using ::cloud::auth::metadata::testing::FakeServer;
using cloud::testing::PythonServer;
using cloud::testing::ScopedEnv;
using namespace std::chrono_literals;

// kAccountPath repeats this address, so the two constants have to change together.
constexpr const char* kEmail = "sa@p.example";
constexpr const char* kAccountPath = "/v1/projects/-/serviceAccounts/sa@p.example/allowedLocations";

// A uniform source with a fixed seed, safe to share with the lookup tasks.
retry::Draw SeededDraw(std::uint64_t seed) {
  // The returned function object can be copied, so generator and lock are held by shared pointers:
  // copies draw from one sequence under one mutex instead of each replaying it.
  auto gen = std::make_shared<std::mt19937_64>(seed);
  auto mu = std::make_shared<std::mutex>();
  return [gen, mu](std::int64_t n) {
    std::lock_guard lock(*mu);
    // Yields a value from 0 to n - 1, so n has to be at least 1; with n = 4 the results are 0, 1,
    // 2 and 3.
    return std::uniform_int_distribution<std::int64_t>(0, n - 1)(*gen);
  };
}

// A token source that gives the same stored result to every call, success or failure, so whatever
// differs in a provider's token was put there by the provider.
class FixedTokens final : public TokenProvider {
 public:
  explicit FixedTokens(base::Result<auth::Token> answer) : answer_(std::move(answer)) {}
  base::Result<auth::Token> Token(const base::ContextPtr&) const override { return answer_; }

 private:
  base::Result<auth::Token> answer_;
};

// Builds a successful lookup body. The two locations are fixed, and the Answers test compares
// against exactly these, while `encoded` is the part that ends up as the header value.
std::string Answer(std::string_view encoded) {
  return nlohmann::json{{"locations", {"us-east1", "europe-west1"}}, {"encodedLocations", encoded}}.dump();
}

// Compares names with exact letter case and returns the first match. An absent header and one with
// an empty value both give "".
std::string HeaderOf(const LoggedRequest& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "";
}

// The IAM fake over HTTPS at the deployment's IAM credentials host, a client that trusts it, a
// fake clock and a seeded random source.
class BoundaryTest : public ::testing::Test {
 protected:
  // Starts the server with a list of answers handed out in request order; the last one repeats
  // when the list runs out, which RetriesByStatus depends on.
  void Serve(const nlohmann::json& answers) {
    auto started = PythonServer::Start("allowed_locations_server.py", {"--answers", answers.dump()}, /*tls=*/true);
    // A failed ASSERT leaves this helper but not the calling test, which carries on without the
    // new server.
    ASSERT_TRUE(started.has_value()) << started.error().message();
    iam_ = std::move(*started);
    deployment::Values v = deployment::Get();
    v.iam_credentials_host_template = "127.0.0.1:" + std::to_string(iam_->port());
    values_.emplace(std::move(v));
  }
  // Without a config the provider serves kEmail in the default universe. It captures base_ as it
  // is now, so a test that wants another base token must replace base_ before calling this. The
  // fixed seed makes the cool-downs repeatable.
  std::shared_ptr<DataProvider> Provider(ConfigProviderPtr config = nullptr) {
    if (!config) config = std::make_shared<ServiceAccountConfig>(kEmail, "");
    auto p = NewProvider(client_, std::move(config), log_.logger, base_, {.clock = clock_, .draw = SeededDraw(7)});
    EXPECT_TRUE(p.has_value()) << p.error().message();
    return *p;
  }
  // The requests logged so far, or none when no server was started. The /release request is not
  // among them: the concurrency test calls Release and still counts one.
  std::vector<LoggedRequest> Lookups() const { return iam_ ? iam_->Log() : std::vector<LoggedRequest>{}; }
  // Lets an answer scripted with "hold" go out. It uses client_ because the server speaks TLS with
  // a certificate from the test CA.
  void Release() {
    auto resp = client_->Get(ctx_, iam_->URL("/release"));
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    (void)resp->body->Close();
  }
  // The header value for a storage request; waits for the lookup it may have started.
  std::string Header(DataProvider& p) {
    // The value is taken before the wait, so data fetched by a lookup that this call starts
    // appears in the next call's result. That is why tests expect "" first and the encoded value
    // second.
    std::string v = p.GetHeaderValue(ctx_, "https://storage.apis.halvane.invalid/b/o", caller_);
    p.AwaitLookups();
    return v;
  }

  static std::shared_ptr<const http::Client> TrustingClient() {
    http::TransportOptions t{.proxy = nullptr};
    // The server's certificate comes from the test CA; without this root the handshake would fail
    // and no scripted status would be seen.
    t.root_cas_pem = cloud::testing::TestCA().ca_pem;
    return std::make_shared<const http::Client>(std::make_shared<http::Transport>(std::move(t)));
  }

  // Declared before ctx_, whose initialiser uses it; members are initialised in declaration order.
  // Provider and context share this one clock, so a single Advance moves both.
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  base::ContextPtr ctx_ = base::Background(clock_);
  std::shared_ptr<const http::Client> client_ = TrustingClient();
  std::shared_ptr<const TokenProvider> base_ = std::make_shared<FixedTokens>(auth::Token{.Value = "base-token"});
  // Differs from base_'s value so that a test can tell which of the two tokens authenticated a
  // lookup.
  auth::Token caller_{.Value = "caller-token"};
  CapturedLog log_;
  std::unique_ptr<PythonServer> iam_;
  // Declared after iam_ and so destroyed before it: the redirection to the server ends before the
  // server does.
  std::optional<deployment::testing::ScopedValues> values_;
};

TEST(BoundarySwitch, ReadOnceInAnyCase) {
  struct Case {
    std::optional<std::string> value;
    bool want;
  };
  const std::vector<Case> cases = {{"TRUE", true}, {"true", true}, {"True", true}, {"1", true},
                                   {"yes", false}, {"0", false},   {"", false},    {std::nullopt, false}};
  for (const Case& c : cases) {
    // The switch keeps its first answer for the process, so without this reset each later case
    // would see the result of the first.
    testing::ResetSwitch();
    ScopedEnv env("HALVANE_AUTH_TRUST_BOUNDARY_ENABLED", c.value);
    EXPECT_EQ(IsRegionalAccessBoundaryEnabled(), c.want) << c.value.value_or("(unset)");
  }
  testing::ResetSwitch();
  {
    // The variable is set in this inner scope and gone after it, so the second true can come from
    // nothing but the kept answer.
    ScopedEnv on("HALVANE_AUTH_TRUST_BOUNDARY_ENABLED", "1");
    EXPECT_TRUE(IsRegionalAccessBoundaryEnabled());
  }
  EXPECT_TRUE(IsRegionalAccessBoundaryEnabled()) << "the first answer stays for the process";
  // Drops the kept "on" answer so that it does not carry over into later tests in the same
  // process.
  testing::ResetSwitch();
}

TEST_F(BoundaryTest, NewProviderNeedsItsCollaborators) {
  auto config = std::make_shared<ServiceAccountConfig>(kEmail, "");
  // Each of the three failing calls leaves out one required collaborator and supplies the other
  // two. The logger is null throughout, so the message has to name the one that is missing.
  EXPECT_EQ(NewProvider(nullptr, config, nullptr, base_).error().message(),
            "regionalaccessboundary: HTTP client cannot be nil for DataProvider");
  EXPECT_EQ(NewProvider(client_, nullptr, nullptr, base_).error().message(),
            "regionalaccessboundary: ConfigProvider cannot be nil for DataProvider");
  EXPECT_EQ(NewProvider(client_, config, nullptr, nullptr).error().message(),
            "regionalaccessboundary: TokenProvider cannot be nil for DataProvider");
  EXPECT_TRUE(NewProvider(client_, config, nullptr, base_).has_value()) << "no logger is fine";
}

TEST_F(BoundaryTest, TokensCarryTheProviderInACopiedMap) {
  // The test keeps its own pointer to the base map, so it can check afterwards that the provider
  // added its entry to a copy: the base map must still have one entry.
  auto base_metadata = std::make_shared<const TokenMetadata>(TokenMetadata{{"raw", std::string("value")}});
  base_ = std::make_shared<FixedTokens>(auth::Token{.Value = "t", .Type = "Bearer", .Metadata = base_metadata});
  auto p = Provider();
  auto tok = p->Token(ctx_);
  ASSERT_TRUE(tok.has_value());
  EXPECT_EQ(tok->Value, "t");
  EXPECT_EQ(tok->Type, "Bearer");
  EXPECT_EQ(tok->MetadataString("raw"), "value");
  const auto it = tok->Metadata->find(headers::kRegionalAccessBoundaryProviderKey);
  ASSERT_NE(it, tok->Metadata->end());
  // any_cast matches the stored type exactly. The entry has to be put in as a shared_ptr to the
  // const interface; a shared_ptr<DataProvider> would give null here, and would do so for any
  // reader that casts like this.
  const auto* held = std::any_cast<std::shared_ptr<const headers::RegionalAccessBoundaryProvider>>(&it->second);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->get(), static_cast<const headers::RegionalAccessBoundaryProvider*>(p.get()));
  EXPECT_EQ(base_metadata->size(), 1u) << "the base token's map is unchanged";
  EXPECT_NE(tok->Metadata.get(), base_metadata.get());

  // A base token without metadata still has to come back with a map, holding the provider entry
  // and nothing else.
  base_ = std::make_shared<FixedTokens>(auth::Token{.Value = "bare"});
  auto bare = Provider()->Token(ctx_);
  ASSERT_TRUE(bare.has_value());
  ASSERT_NE(bare->Metadata, nullptr);
  EXPECT_EQ(bare->Metadata->size(), 1u);

  const base::Error failure("token endpoint down");
  base_ = std::make_shared<FixedTokens>(base::Fail(failure));
  auto failed = Provider()->Token(ctx_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(base::Is(failed.error(), failure)) << "the base error passes unchanged";
}

TEST_F(BoundaryTest, ConcurrentFirstRequestsStartOneLookup) {
  // Holding the answer keeps the lookup running while the 16 callers ask, so each of them finds no
  // data and a lookup either to start or already under way.
  Serve(nlohmann::json::array({{{"hold", true}, {"body", Answer("0xA30")}}}));
  auto p = Provider();
  std::vector<std::string> seen(16);
  {
    // The jthreads join at the end of this block, so the results are complete before they are
    // read. Each thread writes its own element of `seen`, which needs no lock.
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      callers.emplace_back([&, i] { seen[i] = p->GetHeaderValue(ctx_, "https://storage.apis.halvane.invalid/b", caller_); });
    }
  }
  for (const std::string& v : seen) EXPECT_EQ(v, "");
  // Comes after the join on purpose: released earlier, the lookup could finish while callers were
  // still asking, and one of them might get the value instead of "".
  Release();
  p->AwaitLookups();
  EXPECT_EQ(Header(*p), "0xA30");
  EXPECT_EQ(Header(*p), "0xA30");

  const auto lookups = Lookups();
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].method, "GET");
  EXPECT_EQ(lookups[0].target, kAccountPath);
  EXPECT_EQ(HeaderOf(lookups[0], "Authorization"), "Bearer caller-token") << "the caller's token authenticates";

  bool request_logged = false;
  for (const std::string& line : log_.Lines()) {
    // The token's value must not reach the log, although the request itself is logged, as the flag
    // below confirms.
    EXPECT_EQ(line.find("caller-token"), std::string::npos) << line;
    request_logged = request_logged || line.find("Regional Access Boundary request") != std::string::npos;
  }
  EXPECT_TRUE(request_logged);
}

TEST_F(BoundaryTest, RefreshInTheLastHourAndExpiry) {
  // The first lookup succeeds and the refresh is denied. Data is held from time 0, its refresh
  // window opens at 5 h and it expires at 6 h; the steps below land at 4 h 59 min, 5 h 1 min and 6
  // h 1 s.
  Serve(nlohmann::json::array({{{"body", Answer("enc-1")}}, {{"status", 403}, {"body", "denied"}}}));
  auto p = Provider();
  EXPECT_EQ(Header(*p), "");
  EXPECT_EQ(Header(*p), "enc-1");

  clock_->Advance(4h + 59min);
  EXPECT_EQ(Header(*p), "enc-1");
  EXPECT_EQ(Lookups().size(), 1u) << "no refresh before the last hour";

  clock_->Advance(2min);  // 5 h 1 min after the lookup
  EXPECT_EQ(Header(*p), "enc-1") << "the old value while the refresh runs";
  EXPECT_EQ(Lookups().size(), 2u);
  EXPECT_EQ(Header(*p), "enc-1") << "a failed refresh leaves the data";
  EXPECT_EQ(Lookups().size(), 2u) << "and the cool-down holds the next one";

  clock_->Advance(59min + 1s);  // 6 h 1 s after the lookup
  // The first lookup's data has expired, and the denied refresh did not extend its life, so the
  // old value is no longer sent.
  EXPECT_EQ(Header(*p), "");

  bool warned = false;
  for (const std::string& line : log_.Lines()) {
    // Both fragments have to be in the same line, so the status is reported as part of the failure
    // warning.
    warned = warned || (line.find("regionalaccessboundary: async fetch failed") != std::string::npos &&
                        line.find("403 Forbidden") != std::string::npos);
  }
  EXPECT_TRUE(warned);
}

TEST_F(BoundaryTest, CooldownsGrowAndASuccessResetsThem) {
  const nlohmann::json denied = {{"status", 403}, {"body", "denied"}};
  // Lookups one to three are denied, the fourth succeeds and the fifth is denied. The last
  // expect_cooldown starts a sixth, which gets the repeated denial; its outcome is not checked.
  Serve(nlohmann::json::array({denied, denied, denied, {{"body", Answer("enc")}}, denied}));
  auto p = Provider();
  std::size_t lookups = 0;
  // After a failure: nothing starts just before `from`, a lookup starts at `to`.
  auto expect_cooldown = [&](base::Duration from, base::Duration to, std::string_view want_header) {
    // The clock still stands at the last failure, so this step lands 1 ns short of `from` and the
    // next one exactly on `to`. For 7 min 30 s and 15 min, no lookup may start at 7:29.999999999
    // and one must have started by 15:00. Any draw between the two bounds passes.
    clock_->Advance(from - 1ns);
    EXPECT_EQ(Header(*p), want_header);
    EXPECT_EQ(Lookups().size(), lookups) << "cool-down shorter than " << from.count();
    clock_->Advance(to - from + 1ns);
    EXPECT_EQ(Header(*p), want_header);
    EXPECT_EQ(Lookups().size(), ++lookups) << "cool-down not shorter than " << to.count();
  };

  EXPECT_EQ(Header(*p), "");
  EXPECT_EQ(Lookups().size(), ++lookups);
  // The ranges run from half of a ceiling to the whole of it, and the ceiling doubles with each
  // failure in a row: 15, 30, then 60 minutes.
  expect_cooldown(7min + 30s, 15min, "");
  expect_cooldown(15min, 30min, "");
  expect_cooldown(30min, 60min, "");  // this lookup succeeds
  EXPECT_EQ(Header(*p), "enc");

  // Counted from the successful lookup, this is inside the last hour, so the held value is
  // returned while a refresh starts.
  clock_->Advance(5h + 1min);  // the refresh fails
  EXPECT_EQ(Header(*p), "enc");
  EXPECT_EQ(Lookups().size(), ++lookups);
  // Back to the first range, not 60 to 120 minutes, so the success cleared the count of failures.
  // The data is at most 5 h 16 min old here, which is why "enc" is still sent.
  expect_cooldown(7min + 30s, 15min, "enc");
}

TEST_F(BoundaryTest, ExcludedTargetsGetNothingAndStartNothing) {
  Serve(nlohmann::json::array({{{"body", Answer("enc")}}}));
  auto p = Provider();
  struct Case {
    std::string target;
    bool excluded;
  };
  // The IAM credentials host is the fake's, 127.0.0.1 with its port.
  const std::string iam_credentials = "127.0.0.1:" + std::to_string(iam_->port());
  // Regional domains match whole labels at the end of the host: "rep.apis.halvane.invalid" and
  // names below it are excluded, "notrep.apis.halvane.invalid" is not. The IAM, IAM credentials
  // and token service hosts must match entirely, so a longer name that starts with one is
  // eligible. Scheme, port and path do not count, and a target that cannot be parsed is treated as
  // eligible.
  const std::vector<Case> cases = {
      {"https://storage.rep.apis.halvane.invalid/b", true},
      {"storage.rep.apis.halvane.invalid:443", true},
      {"rep.apis.halvane.invalid", true},
      {"https://kms.us-east1.rep.sandbox.apis.halvane.invalid:8443/v1", true},
      {"dns:///kms.rep.apis.halvane.invalid:443", true},
      {"https://iam.apis.halvane.invalid/v1/projects", true},
      {"https://" + iam_credentials + "/v1/projects/-/serviceAccounts/x:generateAccessToken", true},
      {"127.0.0.1", true},
      {"https://sts.apis.halvane.invalid/v1/token", true},
      {"sts.apis.halvane.invalid:443", true},
      // Host names compare without regard to letter case.
      {"https://IAM.Apis.Halvane.Invalid/v1/projects", true},
      {"Storage.REP.apis.halvane.invalid:443", true},
      {"notrep.apis.halvane.invalid", false},
      {"https://storage.apis.halvane.invalid/b", false},
      {"dns:///storage.apis.halvane.invalid:443", false},
      {"iam.other-universe.example", false},
      {"https://sts.apis.halvane.invalid.example/", false},
      {"https://rep.apis.halvane.invalid/%zz", false},  // does not parse
  };
  for (const Case& c : cases) {
    // An eligible target would start a lookup and spoil the count of zero below.
    if (!c.excluded) continue;
    EXPECT_EQ(p->GetHeaderValue(ctx_, c.target, caller_), "") << c.target;
    p->AwaitLookups();
  }
  EXPECT_EQ(Lookups().size(), 0u) << "an excluded target starts no lookup";

  // The first eligible request fetches the data and the second reads it. With fresh data held, the
  // loop below shows that excluded targets get nothing even when there is a value to send.
  EXPECT_EQ(Header(*p), "");
  EXPECT_EQ(Header(*p), "enc");
  for (const Case& c : cases) {
    EXPECT_EQ(p->GetHeaderValue(ctx_, c.target, caller_), c.excluded ? "" : "enc") << c.target;
  }
  // Half an hour into the refresh window. Eligible targets are skipped, so a second logged lookup
  // could only come from an excluded one.
  clock_->Advance(5h + 30min);  // in the refresh window, where an eligible target starts one
  for (const Case& c : cases) {
    if (c.excluded) {
      EXPECT_EQ(p->GetHeaderValue(ctx_, c.target, caller_), "") << c.target;
    }
  }
  p->AwaitLookups();
  EXPECT_EQ(Lookups().size(), 1u);
}

TEST_F(BoundaryTest, OtherUniversesNeverGetTheHeader) {
  Serve(nlohmann::json::array({{{"body", Answer("enc")}}}));
  auto p = Provider(std::make_shared<ServiceAccountConfig>(kEmail, "other-universe.example"));
  EXPECT_EQ(Header(*p), "");
  // Longer than both the life of the data and the longest cool-down, so the zero count below is
  // not just a lookup waiting its turn.
  clock_->Advance(7h);
  EXPECT_EQ(Header(*p), "");
  EXPECT_EQ(Lookups().size(), 0u);

  // Its endpoint call succeeds and its universe call fails, so the warning checked below has to
  // come from the universe step.
  class BrokenUniverse final : public ConfigProvider {
   public:
    base::Result<std::string> GetRegionalAccessBoundaryEndpoint(const base::ContextPtr&) const override {
      return std::string("https://127.0.0.1:1/x");
    }
    base::Result<std::string> GetUniverseDomain(const base::ContextPtr&) const override {
      return base::Fail(base::Error("no universe"));
    }
  };
  auto broken = Provider(std::make_shared<BrokenUniverse>());
  EXPECT_EQ(Header(*broken), "");
  bool warned = false;
  for (const std::string& line : log_.Lines()) {
    warned = warned || (line.find("regionalaccessboundary: error getting universe domain") != std::string::npos &&
                        line.find("no universe") != std::string::npos);
  }
  EXPECT_TRUE(warned);
}

// ---- The lookup request ----

class BoundaryFetchTest : public BoundaryTest {
 protected:
  // Pauses pass on the fake clock at once; the back-off always takes its whole ceiling.
  base::Result<RegionalAccessBoundaryData> Fetch(const std::string& url, const auth::Token* token) {
    // The draw returns n - 1, the top of its range, which makes the back-off pauses exact values
    // that tests can compare.
    return FetchRegionalAccessBoundaryData(
        ctx_, client_, url, token, log_.logger, [](std::int64_t n) { return n - 1; },
        [this](const base::ContextPtr&, base::Duration pause) {
          pauses_.push_back(pause);
          // Moving the context's clock by the pause lets the 60-second retry limit take effect
          // without real waiting.
          clock_->Advance(pause);
          // An empty error means the pause ended normally and the retry goes ahead;
          // TransportFailureAndEndOfContext returns a real one to stop it.
          return base::Error();
        });
  }
  std::string URL() const { return iam_->URL(kAccountPath); }
  // One entry for each pause between attempts. It grows over successive fetches, so a test that
  // counts per fetch has to clear it first.
  std::vector<base::Duration> pauses_;
};

TEST_F(BoundaryFetchTest, Checks) {
  const auth::Token token{.Value = "t"};
  const auth::Token empty{};
  // No server is running in this test. Each call is expected to end with the message of an
  // argument check, not with a transport failure.
  EXPECT_EQ(FetchRegionalAccessBoundaryData(ctx_, nullptr, "https://h.example/", &token, nullptr).error().message(),
            "regionalaccessboundary: HTTP client is required");
  EXPECT_EQ(Fetch("", &token).error().message(), "regionalaccessboundary: URL cannot be empty");
  // "%zz" is not a valid percent escape, so the URL does not parse. Only the prefix is compared
  // because the parser's own text follows it.
  EXPECT_TRUE(Fetch("https://h.example/%zz", &token)
                  .error()
                  .message()
                  .starts_with("regionalaccessboundary: failed to create Regional Access Boundary request: "));
  EXPECT_EQ(Fetch("https://h.example/", nullptr).error().message(),
            "regionalaccessboundary: access token required for lookup API authentication");
  // A token whose value is empty is refused just like a missing one.
  EXPECT_EQ(Fetch("https://h.example/", &empty).error().message(),
            "regionalaccessboundary: access token required for lookup API authentication");
}

TEST_F(BoundaryFetchTest, Answers) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string want_error;  // "" for success; otherwise the start of the message
  };
  const std::vector<Case> cases = {
      {"data", 200, Answer("0xF00"), ""},
      {"empty encoding", 200, R"({"locations": ["us-east1"], "encodedLocations": ""})",
       "regionalaccessboundary: invalid API response: encodedLocations is empty"},
      {"no encoding", 200, R"({"locations": []})",
       "regionalaccessboundary: invalid API response: encodedLocations is empty"},
      {"not JSON", 200, "<html>", "regionalaccessboundary: failed to unmarshal Regional Access Boundary response: "},
      {"wrong type", 200, R"({"encodedLocations": 7})",
       "regionalaccessboundary: failed to unmarshal Regional Access Boundary response: "},
      {"denied", 403, "denied",
       "regionalaccessboundary: Regional Access Boundary request failed with status: 403 Forbidden, body: denied"},
  };
  // Answers are queued in the order of the cases, one each. A retry would use up the next case's
  // answer, so the loop below depends on none of these being retried.
  nlohmann::json answers = nlohmann::json::array();
  for (const Case& c : cases) answers.push_back({{"status", c.status}, {"body", c.body}});
  Serve(answers);
  // The token's type becomes the scheme of the Authorization header, "MAC t" here; a token without
  // a type, like caller_, goes out as "Bearer".
  const auth::Token token{.Value = "t", .Type = "MAC"};
  for (const Case& c : cases) {
    auto got = Fetch(URL(), &token);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
      EXPECT_EQ(got->EncodedLocations, "0xF00");
      EXPECT_EQ(got->Locations, (std::vector<std::string>{"us-east1", "europe-west1"}));
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_TRUE(got.error().message().starts_with(c.want_error)) << c.name << ": " << got.error().message();
    }
  }
  const auto log = Lookups();
  ASSERT_EQ(log.size(), cases.size()) << "none of these is retried";
  EXPECT_EQ(HeaderOf(log[0], "Authorization"), "MAC t");
}

TEST_F(BoundaryFetchTest, RetriesByStatus) {
  struct Case {
    int status;
    std::size_t want_requests;
  };
  // 503: pauses of 1, 2, 4, 8 and 16 s end 31 s in; the next, 32 s, would pass 60 s.
  const std::vector<Case> cases = {{503, 6}, {500, 6}, {501, 7}, {505, 7}, {429, 1}};
  // For 503 and 500, 31 s have passed after five pauses and 31 + 32 = 63 exceeds 60, so the sixth
  // request is the last. 501 and 505 are not bound by that limit and get one more pause and a
  // seventh request. 429 is not retried at all.
  for (const Case& c : cases) {
    Serve(nlohmann::json::array({{{"status", c.status}, {"body", "no"}}}));
    pauses_.clear();
    auto got = Fetch(URL(), &caller_);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message().find(std::to_string(c.status)) != std::string::npos) << got.error().message();
    EXPECT_EQ(Lookups().size(), c.want_requests) << c.status;
    EXPECT_EQ(pauses_.size(), c.want_requests - 1) << c.status;
    // The redirection goes before the server it points to, in the same order as the fixture's own
    // destruction, and the next Serve then starts from the values without it.
    values_.reset();
    iam_.reset();
  }
}

TEST_F(BoundaryFetchTest, ServerErrorsThenSuccess) {
  Serve(nlohmann::json::array({{{"status", 502}}, {{"status", 504}}, {{"body", Answer("late")}}}));
  auto got = Fetch(URL(), &caller_);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->EncodedLocations, "late");
  // Two failures mean two pauses, the second twice the first. 502 and 504 are retried while the
  // limit leaves room.
  EXPECT_EQ(pauses_, (std::vector<base::Duration>{1s, 2s}));
}

TEST_F(BoundaryFetchTest, TransportFailureAndEndOfContext) {
  // Nothing listens on this port, so the failure comes from the connection itself and there is no
  // HTTP status to report.
  const std::string closed = "https://127.0.0.1:" + std::to_string(cloud::testing::ClosedPort()) + "/x";
  auto refused = Fetch(closed, &caller_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("regionalaccessboundary: failed to fetch Regional Access Boundary: "))
      << refused.error().message();
  // A refused connection is retried where the platform calls it a connection error (POSIX); on
  // Windows, where it never does, the first answer is final.
  EXPECT_EQ(pauses_.size(), platform::http::IsConnectionError(refused.error()) ? 6u : 0u);

  Serve(nlohmann::json::array({{{"status", 503}}}));
  // The 503 asks for a retry, and the replaced pause reports an ended context at once. The result
  // must be that error, not the 503 that led to the pause.
  auto ended = FetchRegionalAccessBoundaryData(ctx_, client_, URL(), &caller_, nullptr, nullptr,
                                               [](const base::ContextPtr&, base::Duration) {
                                                 return base::Error(base::kErrDeadlineExceeded);
                                               });
  ASSERT_FALSE(ended.has_value());
  EXPECT_TRUE(base::Is(ended.error(), base::kErrDeadlineExceeded));
  EXPECT_EQ(ended.error().message(), "context deadline exceeded") << "the context's error, unwrapped";
}

// ---- Config providers ----

TEST(BoundaryConfigProviders, ServiceAccount) {
  const base::ContextPtr ctx = base::Background();
  // The expected host is worked out from the deployment's values, so the test does not depend on
  // what they are set to.
  const std::string host = deployment::FillUniverseDomain(deployment::Get().iam_credentials_host_template,
                                                          deployment::Get().default_universe_domain);
  ServiceAccountConfig sa(kEmail, "");
  EXPECT_EQ(sa.GetRegionalAccessBoundaryEndpoint(ctx).value(), "https://" + host + kAccountPath);
  EXPECT_EQ(sa.GetUniverseDomain(ctx).value(), deployment::Get().default_universe_domain);
  ServiceAccountConfig other(kEmail, "other.example");
  EXPECT_EQ(other.GetUniverseDomain(ctx).value(), "other.example");
  EXPECT_EQ(other.GetRegionalAccessBoundaryEndpoint(ctx).value(), "https://" + host + kAccountPath)
      << "the lookup host does not follow the universe";
  // Construction accepts an empty address; the failure appears when the endpoint is asked for.
  EXPECT_EQ(ServiceAccountConfig("", "").GetRegionalAccessBoundaryEndpoint(ctx).error().message(),
            "regionalaccessboundary: service account email cannot be empty for config");
}

TEST(BoundaryConfigProviders, ExternalAccountAudiences) {
  struct Case {
    std::string audience;
    std::string universe_domain;
    std::string want_path;  // "" when construction fails
    std::string want_universe_or_error;
  };
  const std::string workload = "//iam.apis.halvane.invalid/projects/123/locations/global/workloadIdentityPools/pool-1/providers/p";
  const std::string workforce = "//iam.apis.halvane.invalid/locations/global/workforcePools/wf-1/providers/p";
  // The lookup path drops the provider part of the audience. A workforce path has "global"
  // whatever location the audience names: "locations/eu" becomes "locations/global". The universe
  // is the domain after "iam.", while the lookup host stays the default one. The whole audience
  // has to match, so a trailing "/extra" or a missing location is an error.
  const std::vector<Case> cases = {
      {workload, "", "/v1/projects/123/locations/global/workloadIdentityPools/pool-1/allowedLocations",
       "apis.halvane.invalid"},
      {workload, "apis.halvane.invalid", "/v1/projects/123/locations/global/workloadIdentityPools/pool-1/allowedLocations",
       "apis.halvane.invalid"},
      {workforce, "", "/v1/locations/global/workforcePools/wf-1/allowedLocations", "apis.halvane.invalid"},
      {"//iam.u2.example/locations/eu/workforcePools/wf-2/providers/p", "",
       "/v1/locations/global/workforcePools/wf-2/allowedLocations", "u2.example"},
      {workload, "other.example", "",
       R"x(regionalaccessboundary: provided universe domain ("other.example") does not match domain in audience ("apis.halvane.invalid"))x"},
      {workload + "/extra", "", "", "regionalaccessboundary: unknown audience format: \"" + workload + "/extra\""},
      {"//iam.apis.halvane.invalid/projects/123/workloadIdentityPools/pool-1/providers/p", "", "",
       R"(regionalaccessboundary: unknown audience format: "//iam.apis.halvane.invalid/projects/123/workloadIdentityPools/pool-1/providers/p")"},
      {"", "", "", R"(regionalaccessboundary: unknown audience format: "")"},
  };
  const base::ContextPtr ctx = base::Background();
  const std::string host = "https://" + deployment::FillUniverseDomain(deployment::Get().iam_credentials_host_template,
                                                                       deployment::Get().default_universe_domain);
  for (const Case& c : cases) {
    auto config = NewExternalAccountConfigProvider(c.audience, c.universe_domain);
    // An empty path marks a case whose construction must fail; the last field then holds the
    // complete error message instead of a universe.
    if (c.want_path.empty()) {
      ASSERT_FALSE(config.has_value()) << c.audience;
      EXPECT_EQ(config.error().message(), c.want_universe_or_error);
      continue;
    }
    ASSERT_TRUE(config.has_value()) << c.audience << ": " << config.error().message();
    EXPECT_EQ((*config)->GetRegionalAccessBoundaryEndpoint(ctx).value(), host + c.want_path);
    EXPECT_EQ((*config)->GetUniverseDomain(ctx).value(), c.want_universe_or_error);
  }
}

class BoundaryHVRKConfigTest : public ::testing::Test {
 protected:
  // Reset on both sides of each test, so that metadata state from an earlier test cannot answer
  // here and none is left for a later one.
  void SetUp() override { metadata::testing::ResetForTesting(); }
  void TearDown() override { metadata::testing::ResetForTesting(); }
  void Serve(const nlohmann::json& script) {
    // Stops a server from an earlier call before the next one starts, so two never run side by
    // side.
    server_.reset();
    auto started = FakeServer::Start(script.dump());
    ASSERT_TRUE(started.has_value()) << started.error().message();
    server_ = std::move(*started);
    // Built once the server is up, and anew for each script, so it starts with no e-mail address
    // or universe kept from before.
    config_.emplace(std::make_shared<const ComputeUniverseDomainProvider>(metadata::NewWithOptions(metadata::Options{})));
  }
  std::size_t Requests(std::string_view path) const {
    std::size_t n = 0;
    // Adds 1 for each target that equals the full metadata path; a request with a query string
    // would not be counted.
    for (const LoggedRequest& r : server_->Log()) n += r.target == "/computeMetadata/v1/" + std::string(path);
    return n;
  }
  std::unique_ptr<FakeServer> server_;
  std::optional<HVRKConfigProvider> config_;
  base::ContextPtr ctx_ = base::Background();
};

TEST_F(BoundaryHVRKConfigTest, EmailKeptOnlyOnceRead) {
  // The script gives each path its own list of answers: the first e-mail read fails with 404 and
  // the second succeeds.
  Serve({{"instance/service-accounts/default/email", {{{"status", 404}}, {{"body", "vm@p.example"}}}}});
  auto failed = config_->GetRegionalAccessBoundaryEndpoint(ctx_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().starts_with(
      "regionalaccessboundary: HVRK config: failed to get service account email: "))
      << failed.error().message();
  for (int i = 0; i < 2; ++i) {
    auto url = config_->GetRegionalAccessBoundaryEndpoint(ctx_);
    ASSERT_TRUE(url.has_value()) << url.error().message();
    EXPECT_TRUE(url->ends_with("/v1/projects/-/serviceAccounts/vm@p.example/allowedLocations")) << *url;
  }
  // Three calls made two requests: the failed read was not kept, so the second call read again,
  // and the third was answered from memory.
  EXPECT_EQ(Requests("instance/service-accounts/default/email"), 2u);
}

TEST_F(BoundaryHVRKConfigTest, UniverseKeptForLifeButNotTheCallersCancellation) {
  Serve({{"universe/universe-domain", {{{"body", "u9.example"}}}}});
  // Cancelled before the call, so the failure belongs to this caller's context and must not be
  // stored for others.
  auto [cancelled, cancel] = base::WithCancel(ctx_);
  cancel();
  EXPECT_FALSE(config_->GetUniverseDomain(cancelled).has_value());
  EXPECT_EQ(config_->GetUniverseDomain(ctx_).value(), "u9.example");
  EXPECT_EQ(config_->GetUniverseDomain(ctx_).value(), "u9.example");
  // The cancelled call never reached the server, the next one made the single read, and the last
  // was served from the kept value.
  EXPECT_EQ(Requests("universe/universe-domain"), 1u);
}

TEST_F(BoundaryHVRKConfigTest, EmptyUniverseIsTheDefault) {
  Serve({{"universe/universe-domain", {{{"body", ""}}}}});
  // An empty answer is a success that stands for the default domain, so callers do not get an
  // empty universe.
  EXPECT_EQ(config_->GetUniverseDomain(ctx_).value(), deployment::Get().default_universe_domain);
}

TEST_F(BoundaryHVRKConfigTest, FailuresStayAndNeedBothCollaborators) {
  // The second answer is a trap: if the failure were not kept, the next call would read again and
  // return "late.example".
  Serve({{"universe/universe-domain", {{{"status", 403}, {"body", "no"}}, {{"body", "late.example"}}}}});
  auto first = config_->GetUniverseDomain(ctx_);
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(first.error().message().starts_with("regionalaccessboundary: HVRK config: failed to get universe domain: "))
      << first.error().message();
  EXPECT_EQ(config_->GetUniverseDomain(ctx_).error().message(), first.error().message());
  EXPECT_EQ(Requests("universe/universe-domain"), 1u);

  // With no universe provider there is no metadata client to ask, so both calls fail with the same
  // message, and the object can still be constructed.
  HVRKConfigProvider empty(nullptr);
  const std::string want =
      "regionalaccessboundary: HVRKConfigProvider not properly initialized (missing ComputeUniverseDomainProvider or "
      "MetadataClient)";
  EXPECT_EQ(empty.GetUniverseDomain(ctx_).error().message(), want);
  EXPECT_EQ(empty.GetRegionalAccessBoundaryEndpoint(ctx_).error().message(), want);
}

}  // namespace
}  // namespace cloud::auth::internal::regionalaccessboundary
