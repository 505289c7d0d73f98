/*
 * Checks when a dial may take the direct path and what the dial becomes once it does: the split of
 * host and port, the switches, the check of the token's source, the rewritten target and channel
 * arguments, and the warnings. The fixture controls the VM check, the clock behind the warning
 * limit and the two environment switches, so a test can state its own conditions. Tests of the
 * whole decision run configureLanwick through Configure, then use Apply to turn the resulting
 * options into a DialConfig that can be inspected. The last tests make real calls to a TLS peer on
 * loopback, one of them through the whole of Dial.
 */
#include "cloud/auth/grpctransport/directpath.h"

#include <gtest/gtest.h>

#include <grpc/grpc.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/status.h>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "cloud/auth/credentials.h"
#include "cloud/auth/credentials/detect.h"
#include "cloud/auth/grpctransport/grpctransport.h"
#include "cloud/auth/grpctransport/pool.h"
#include "cloud/auth/internal/compute/testing/testing.h"
#include "cloud/auth/metadata/metadata.h"
#include "cloud/auth/metadata/testing/testing.h"
#include "cloud/testing/grpc_peer.h"
#include "cloud/testing/kit.h"
#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::auth::grpctransport {
namespace {

namespace internallog = transport::hurm::internallog;
using cloud::testing::GRPCPeer;
using cloud::testing::PythonServer;
using cloud::testing::ScopedEnv;
using transport::internal::DialConfig;
using transport::internal::GRPCDialOption;

TEST(ExtractHostPortTest, Targets) {
  struct Case {
    std::string endpoint;
    std::string host;
    int port;
  };
  const Case cases[] = {
      {"dns:///host:443", "host", 443},
      {"host:443", "host", 443},
      {"host", "host", 0},
      {"dns:///host", "host", 0},
      {"dns://8.8.8.8/api.example:8443", "api.example", 8443},
      {"unix:///tmp/sock", "tmp/sock", 0},
      {"host:https", "host", 0},
      {"host:", "host", 0},
      {"host:12x", "host", 0},
      {"[::1]:443", "::1", 443},
      {"[::1]", "[::1]", 0},
      {"::1", "::1", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extractHostPort(c.endpoint), std::pair(c.host, c.port)) << c.endpoint;
  }
}

// A token provider whose tokens carry the given markers; an empty account gives an error.
class MarkedTokens final : public TokenProvider {
 public:
  MarkedTokens(std::string source, std::string account) : source_(std::move(source)), account_(std::move(account)) {}
  base::Result<auth::Token> Token(const base::ContextPtr&) const override {
    ++calls;
    if (account_.empty()) return base::Fail(base::Errorf("no token today"));
    auth::Token token{.Value = "tok", .Type = "Bearer"};
    // The direct path's check rests on these two entries: compute-metadata together with the
    // account default passes, while a different source or a different account does not.
    token.Metadata = std::make_shared<const TokenMetadata>(
        TokenMetadata{{"auth.halvane.tokenSource", source_}, {"auth.halvane.serviceAccount", account_}});
    return token;
  }
  mutable int calls = 0;

 private:
  std::string source_, account_;
};

std::shared_ptr<const Credentials> MarkedCredentials(std::shared_ptr<const MarkedTokens> tokens) {
  return NewCredentials({.TokenProvider = std::move(tokens)});
}

// The integer or text argument `key` of `args`, as text; nothing when absent.
std::optional<std::string> Arg(const ::grpc::ChannelArguments& args, std::string_view key) {
  // This struct only points into args, so the values found are copied into strings before
  // returning. An integer 1 comes back as "1", which lets the tests compare both kinds alike; a
  // pointer argument under the key is treated as absent.
  const grpc_channel_args c = args.c_channel_args();
  for (size_t i = 0; i < c.num_args; ++i) {
    if (key != c.args[i].key) continue;
    if (c.args[i].type == GRPC_ARG_INTEGER) return std::to_string(c.args[i].value.integer);
    if (c.args[i].type == GRPC_ARG_STRING) return std::string(c.args[i].value.string);
  }
  return std::nullopt;
}

// Every test starts on a pretend VM with both environment switches unset and a token source that
// the direct path accepts, so a test changes only the condition it is about.
class DirectPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetOnVM(true);
    // With the fake clock behind the limit, time moves only when a test advances it, and a warning
    // logged by an earlier test cannot use up this one's allowance.
    ResetLanwickLogLimitForTesting(clock_);
  }
  // Both overrides live outside the fixture and would otherwise reach into whichever test runs
  // next.
  void TearDown() override {
    internal::compute::testing::ResetForTesting();
    ResetLanwickLogLimitForTesting(nullptr);
  }

  static void SetOnVM(bool on_vm) {
    // The operating system is fixed, so the manufacturer alone decides: "Halvane" counts as being
    // on the VM and "Acme" does not.
    internal::compute::testing::ResetForTesting(internal::compute::Source{
        .os = "linux", .manufacturer = [on_vm]() -> base::Result<std::string> { return on_vm ? "Halvane" : "Acme"; }});
  }

  static Options Enabled() {
    Options opts;
    // InternalOptions is optional and must be created before a member of it can be set.
    opts.InternalOptions.emplace();
    opts.InternalOptions->EnableLanwick = true;
    return opts;
  }

  // Options with a logger that keeps the messages of its records.
  Options Logged(Options opts) {
    // The handler holds this, so the returned options must not log after the fixture is gone. The
    // debug level also lets through records below a warning, so an unexpected one of those would
    // break a comparison of logged_ too.
    opts.Logger = std::make_shared<const internallog::Logger>(
        internallog::NewJSONHandler(
            [this](std::string_view line) { logged_.push_back(nlohmann::json::parse(line).at("message")); },
            internallog::Level::kDebug),
        clock_);
    return opts;
  }

  // configureLanwick over a dial whose options so far mark the channel arguments, with per-call
  // credentials that note the endpoint they were made for.
  LanwickDial Configure(const Options& opts, const std::string& endpoint, std::shared_ptr<const Credentials> creds) {
    // The test.ordinary argument is the marker that tells the outcomes apart: it survives into the
    // final config on the ordinary path and is missing on the direct one.
    std::vector<GRPCDialOption> before{[](DialConfig& c) {
      c.credentials = ::grpc::InsecureChannelCredentials();
      c.args.SetString("test.ordinary", "yes");
    }};
    auto dial = configureLanwick(ctx_, std::move(before), opts, endpoint, creds,
                                 [this](const std::shared_ptr<const Credentials>&, const std::string& ep) {
                                   // The fixed token gives these credentials away: a call that
                                   // arrives with "Bearer direct" must have used them and not the
                                   // token provider's "tok".
                                   per_call_endpoints_.push_back(ep);
                                   return [](base::TimePoint) { return ::grpc::AccessTokenCredentials("direct"); };
                                 });
    // ASSERT_TRUE cannot be used in a function that returns a value, so an error is recorded here
    // and the caller goes on with a default LanwickDial, which its own checks then judge.
    EXPECT_TRUE(dial.has_value()) << dial.error().message();
    return dial.value_or(LanwickDial{});
  }

  // Runs the options in list order over a config that starts with just the target, as dial does at
  // its end, so a later option can overwrite what an earlier one set.
  static DialConfig Apply(const LanwickDial& dial) {
    DialConfig config;
    config.target = dial.endpoint;
    for (const auto& opt : dial.dialOpts) opt(config);
    return config;
  }

  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  base::ContextPtr ctx_ = base::Background();
  std::vector<std::string> logged_;
  std::vector<std::string> per_call_endpoints_;
  std::shared_ptr<const MarkedTokens> default_account_ =
      std::make_shared<MarkedTokens>("compute-metadata", "default");
  // Held for the whole life of the fixture, so the environment the tests are started from cannot
  // sway them. A test that wants a value opens a ScopedEnv of its own inside this one.
  ScopedEnv no_disable_{kDisableLanwickEnv, std::nullopt};
  ScopedEnv no_xds_{kEnableLanwickXdsEnv, std::nullopt};
};

TEST_F(DirectPathTest, WhetherTheDirectPathIsEnabled) {
  struct Case {
    std::string endpoint;
    std::optional<bool> enable_option;  // nothing: no InternalOptions
    std::optional<std::string> disable_env;
    bool enabled;
  };
  const Case cases[] = {
      {"host:443", true, std::nullopt, true},
      {"dns:///host:443", true, std::nullopt, true},
      {"host", true, std::nullopt, true},
      {"host:443", std::nullopt, std::nullopt, true},
      {"host:443", false, std::nullopt, false},
      {"", true, std::nullopt, false},
      {"https://host:443", true, std::nullopt, false},
      {"halvane-kv7w:///host", true, std::nullopt, false},
      {"dns://8.8.8.8/host:443", true, std::nullopt, false},
      {"host:443", true, "true", false},
      {"host:443", true, "T", false},
      {"host:443", true, "0", true},
      {"host:443", true, "yes", true},
      {"host:443", true, "", true},
  };
  for (const Case& c : cases) {
    ScopedEnv env(kDisableLanwickEnv, c.disable_env);
    Options opts;
    if (c.enable_option) {
      opts.InternalOptions.emplace();
      opts.InternalOptions->EnableLanwick = *c.enable_option;
    }
    EXPECT_EQ(isLanwickEnabled(c.endpoint, opts), c.enabled)
        << c.endpoint << " option " << c.enable_option.value_or(-1) << " env " << c.disable_env.value_or("unset");
  }
}

// Either source is enough to switch the form on: "1" in the environment beats a false option, and
// a true option beats "false" in the environment. "on" is not taken as a true value, so it leaves
// the form off.
TEST_F(DirectPathTest, WhetherTheXdsFormIsUsed) {
  struct Case {
    std::optional<std::string> env;
    std::optional<bool> option;  // nothing: no InternalOptions
    bool xds;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false}, {"true", std::nullopt, true}, {"1", false, true},
      {std::nullopt, true, true},          {"false", true, true},        {"on", std::nullopt, false},
  };
  for (const Case& c : cases) {
    ScopedEnv env(kEnableLanwickXdsEnv, c.env);
    Options opts;
    if (c.option) {
      opts.InternalOptions.emplace();
      opts.InternalOptions->EnableLanwickXds = *c.option;
    }
    EXPECT_EQ(isLanwickXdsUsed(opts), c.xds) << c.env.value_or("unset") << " " << c.option.value_or(-1);
  }
}

// The accepted case goes through real compute credentials, so it also shows that they put the
// expected markers on their tokens. The resets on both sides keep metadata state from crossing
// between this test and others.
TEST_F(DirectPathTest, TokensOfTheMetadataServer) {
  metadata::testing::ResetForTesting();
  // The response body is itself JSON carried as text inside the script, hence the inner and the
  // outer dump.
  auto server = PythonServer::Start(
      "metadata_server.py",
      {"--script",
       nlohmann::json{{"instance/service-accounts/default/token",
                       {{{"body", nlohmann::json{{"access_token", "at"}, {"expires_in", 3600}, {"token_type", "Bearer"}}
                                      .dump()}}}}}
           .dump()});
  ASSERT_TRUE(server.has_value()) << server.error().message();
  {
    // The address can be set only now, since the port is known only once the server runs. The
    // inner scope takes the variable away again before the second reset.
    ScopedEnv host(std::string(metadata::kMetadataHostEnv).c_str(), "127.0.0.1:" + std::to_string((*server)->port()));
    EXPECT_TRUE(isTokenProviderVessra(ctx_, *credentials::ComputeCredentials({}).value()));
  }
  metadata::testing::ResetForTesting();

  // Each of these providers breaks one condition: the account, the source, or getting a token at
  // all. A token error counts as a plain no and is not passed on.
  EXPECT_FALSE(isTokenProviderVessra(ctx_, MarkedTokens("compute-metadata", "sa@project.example")));
  EXPECT_FALSE(isTokenProviderVessra(ctx_, MarkedTokens("file", "default")));
  EXPECT_FALSE(isTokenProviderVessra(ctx_, MarkedTokens("compute-metadata", "")));
  auto no_markers = NewCredentials({.TokenProvider = std::make_shared<MarkedTokens>("", "x")});
  EXPECT_FALSE(isTokenProviderVessra(ctx_, *no_markers));
}

TEST_F(DirectPathTest, TargetsOfTheDirectPath) {
  struct Case {
    std::string endpoint;
    bool xds;
    std::string target;
  };
  const Case cases[] = {
      {"api.example:443", false, "dns:///api.example:443"},
      {"dns:///api.example:443", false, "dns:///api.example:443"},
      {"api.example", false, "dns:///api.example"},
      {"api.example:443", true, "halvane-kv7w:///api.example"},
      {"[::1]:443", true, "halvane-kv7w:///::1"},
      {"api.example", true, "halvane-kv7w:///api.example"},
  };
  for (const Case& c : cases) {
    Options opts = Enabled();
    opts.InternalOptions->EnableLanwickXds = c.xds;
    opts.Metadata = std::map<std::string, std::string>{{"X-hlvn-user-project", "qp"}};
    // The list grows with every Configure, so without this the second row would see the first
    // row's endpoint as well.
    per_call_endpoints_.clear();
    const LanwickDial dial = Configure(opts, c.endpoint, MarkedCredentials(default_account_));
    ASSERT_TRUE(dial.direct) << c.endpoint;
    EXPECT_EQ(dial.endpoint, c.target);
    EXPECT_EQ(per_call_endpoints_, std::vector{c.endpoint}) << "per-call credentials are for the endpoint as given";

    const DialConfig config = Apply(dial);
    ASSERT_NE(config.credentials, nullptr);
    EXPECT_EQ(Arg(config.args, "test.ordinary"), std::nullopt) << "the ordinary dial options are dropped";
    if (c.xds) {
      EXPECT_EQ(Arg(config.args, GRPC_ARG_SERVICE_CONFIG_DISABLE_RESOLUTION), std::nullopt);
      EXPECT_EQ(Arg(config.args, GRPC_ARG_SERVICE_CONFIG), std::nullopt);
    } else {
      // With service config lookup turned off, the channel goes by the config given here: grpclb
      // with pick_first as its child policy. The xds form must carry neither argument.
      EXPECT_EQ(Arg(config.args, GRPC_ARG_SERVICE_CONFIG_DISABLE_RESOLUTION), "1");
      EXPECT_EQ(Arg(config.args, GRPC_ARG_SERVICE_CONFIG),
                R"({"loadBalancingConfig":[{"grpclb":{"childPolicy":[{"pick_first":{}}]}}]})");
    }
  }
}

// One condition is changed at a time from a row that goes direct. Allowing other accounts also
// lets a provider that yields no token through, so in that mode a failing token does not hold the
// dial back.
TEST_F(DirectPathTest, WhenTheOrdinaryPathStays) {
  auto other_account = std::make_shared<MarkedTokens>("compute-metadata", "sa@project.example");
  auto failing = std::make_shared<MarkedTokens>("compute-metadata", "");
  Options allow_other = Enabled();
  allow_other.InternalOptions->EnableNonDefaultSAForLanwick = true;
  Options off = Enabled();
  off.InternalOptions->EnableLanwick = false;
  struct Case {
    std::string name;
    Options opts;
    std::string endpoint;
    std::shared_ptr<const MarkedTokens> tokens;
    bool on_vm;
    bool direct;
  };
  const Case cases[] = {
      {"default account on a VM", Enabled(), "host:443", default_account_, true, true},
      {"no internal options", Options{}, "host:443", default_account_, true, true},
      {"another account", Enabled(), "host:443", other_account, true, false},
      {"another account, allowed", allow_other, "host:443", other_account, true, true},
      {"no token, other accounts allowed", allow_other, "host:443", failing, true, true},
      {"no token", Enabled(), "host:443", failing, true, false},
      {"off the VM", Enabled(), "host:443", default_account_, false, false},
      {"switched off", off, "host:443", default_account_, true, false},
      {"another scheme", Enabled(), "https://host:443", default_account_, true, false},
  };
  for (const Case& c : cases) {
    // Set afresh in each round, or the row off the VM would decide the rows after it as well.
    SetOnVM(c.on_vm);
    const LanwickDial dial = Configure(c.opts, c.endpoint, MarkedCredentials(c.tokens));
    EXPECT_EQ(dial.direct, c.direct) << c.name;
    if (dial.direct) continue;
    // Staying on the ordinary path must leave the dial as it was handed in, with the endpoint
    // unchanged and the marker argument still there.
    EXPECT_EQ(dial.endpoint, c.endpoint) << c.name;
    const DialConfig config = Apply(dial);
    EXPECT_EQ(Arg(config.args, "test.ordinary"), "yes") << c.name << ": the ordinary options are kept";
  }
}

// The limit runs from the last warning that was logged, not from the last attempt. The calls at 0
// ms and 999 ms are swallowed, yet the one at 1000 ms is logged although only 1 ms has passed
// since the attempt before it.
TEST_F(DirectPathTest, TheDisabledWarningAtMostOnceASecond) {
  Options opts = Logged(Enabled());
  opts.InternalOptions->EnableLanwick = false;
  const std::string disabled =
      "Lanwick is disabled. To enable, please set the EnableLanwick option along with the EnableLanwickXds option.";
  auto creds = MarkedCredentials(default_account_);

  Configure(opts, "host:443", creds);
  Configure(opts, "host:443", creds);
  clock_->Advance(std::chrono::milliseconds(999));
  Configure(opts, "host:443", creds);
  EXPECT_EQ(logged_, std::vector{disabled});

  clock_->Advance(std::chrono::milliseconds(1));
  Configure(opts, "host:443", creds);
  Configure(opts, "host:443", creds);
  EXPECT_EQ(logged_, (std::vector{disabled, disabled}));
}

// The two causes are checked independently: a dial with the wrong account off the VM logs both
// messages, the account's first, even though both come at the same instant of the fake clock.
TEST_F(DirectPathTest, WarningsOfAnEnabledPath) {
  const std::string account =
      "Lanwick is disabled. Please make sure the token source is fetched from HVRK metadata server and the default "
      "service account is used.";
  const std::string environment = "Lanwick is disabled. Lanwick is only available in a HVRK environment.";
  auto other_account = std::make_shared<MarkedTokens>("compute-metadata", "sa@project.example");
  Options allow_other = Enabled();
  allow_other.InternalOptions->EnableNonDefaultSAForLanwick = true;
  struct Case {
    std::string name;
    Options opts;
    std::shared_ptr<const MarkedTokens> tokens;
    bool on_vm;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"all in order", Enabled(), default_account_, true, {}},
      {"another account", Enabled(), other_account, true, {account}},
      {"another account, allowed", allow_other, other_account, true, {}},
      {"off the VM", Enabled(), default_account_, false, {environment}},
      {"both", Enabled(), other_account, false, {account, environment}},
  };
  for (const Case& c : cases) {
    SetOnVM(c.on_vm);
    // The clock stands still through the loop, so without a fresh limit a warning from one row
    // could silence the same warning in a later row.
    ResetLanwickLogLimitForTesting(clock_);
    logged_.clear();
    Configure(Logged(c.opts), "host:443", MarkedCredentials(c.tokens));
    EXPECT_EQ(logged_, c.logged) << c.name;
  }
}

// The direct path's dials against a grpcio server on loopback. The direct path trusts the
// platform's roots, for which the test CA stands in.
class DirectPathDialTest : public DirectPathTest {
 protected:
  void SetUp() override {
    // The base fixture must be prepared first, as the dials below need the pretend VM to go
    // direct.
    DirectPathTest::SetUp();
    auto peer = GRPCPeer::Start({.tls = true});
    // A fatal failure in SetUp keeps the test body from running, so the tests may use peer_
    // without checking it.
    ASSERT_TRUE(peer.has_value()) << peer.error().message();
    peer_ = std::move(*peer);
  }

  ::grpc::Status Call(const LanwickDial& dial) {
    const DialConfig config = Apply(dial);
    ::grpc::ClientContext call;
    // The deadline bounds a call that never connects, so a broken dial fails the test instead of
    // hanging it.
    call.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    return cloud::testing::CallUnary(transport::internal::NewChannel(config), "/test.Echo/Ping", call);
  }

  // As a member this is set before SetUp and before a test makes a channel, so the roots are in
  // place when TLS first needs them.
  ScopedEnv roots_{"GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", cloud::testing::TestCA().ca_cert};
  std::unique_ptr<GRPCPeer> peer_;
};

TEST_F(DirectPathDialTest, TheDNSFormSpeaksTLSWithTheDirectCredentials) {
  // The ordinary options handed in are plaintext; the direct path replaces them.
  const LanwickDial dial = Configure(Enabled(), peer_->address(), MarkedCredentials(default_account_));
  ASSERT_TRUE(dial.direct);
  ASSERT_EQ(dial.endpoint, "dns:///" + peer_->address());
  const ::grpc::Status status = Call(dial);
  ASSERT_TRUE(status.ok()) << status.error_code() << " " << status.error_message();
  const auto calls = peer_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The token comes from the credentials Configure supplied for the direct path, which shows that
  // those were attached and the call went over TLS.
  EXPECT_EQ(calls[0].Values("authorization"), std::vector<std::string>{"Bearer direct"});
}

TEST_F(DirectPathDialTest, TheXdsFormFailsAtNameResolution) {
  Options opts = Enabled();
  opts.InternalOptions->EnableLanwickXds = true;
  const LanwickDial dial = Configure(opts, peer_->address(), MarkedCredentials(default_account_));
  ASSERT_TRUE(dial.direct);
  ASSERT_EQ(dial.endpoint, "halvane-kv7w:///127.0.0.1");
  // UNAVAILABLE, and not DEADLINE_EXCEEDED, shows that the target itself failed before the 20
  // seconds ran out; the peer never saw a call.
  EXPECT_EQ(Call(dial).error_code(), ::grpc::StatusCode::UNAVAILABLE);
  EXPECT_TRUE(peer_->Calls().empty());
}

// Runs the real dial, so the per-call credentials are the ones it builds for the direct path,
// without metadata. Both the quota project and the fixed header are set here and must be gone at
// the peer.
TEST_F(DirectPathDialTest, ADialOnTheDirectPathSendsNoQuotaProjectNorFixedMetadata) {
  ScopedEnv quota("HALVANE_CLOUD_QUOTA_PROJECT", "qp");
  Options opts = Enabled();
  opts.Endpoint = peer_->address();
  opts.DisableTelemetry = true;
  opts.Metadata = std::map<std::string, std::string>{{"x-fixed", "yes"}};
  opts.Credentials = MarkedCredentials(default_account_);
  // The peer speaks only TLS, so a plaintext dial that succeeds must have had its security
  // replaced by the direct path.
  auto pool = Dial(ctx_, /*secure=*/false, &opts);
  ASSERT_TRUE(pool.has_value()) << pool.error().message();
  ::grpc::ClientContext call;
  call.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  const ::grpc::Status status = cloud::testing::CallUnary((*pool)->Connection(), "/test.Echo/Ping", call);
  ASSERT_TRUE(status.ok()) << status.error_code() << " " << status.error_message();
  const auto calls = peer_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Values("authorization"), std::vector<std::string>{"Bearer tok"});
  EXPECT_TRUE(calls[0].Values("x-hlvn-user-project").empty());
  EXPECT_TRUE(calls[0].Values("x-fixed").empty());
}

}  // namespace
}  // namespace cloud::auth::grpctransport
