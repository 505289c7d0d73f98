// Token-authenticated dials: the per-call metadata at an in-process TLS server, the dry run of
// asynchronous refresh, and the direct-path choice as the dial seam receives it.
#include <grpc/grpc.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "cloud/auth/metadata/testing/testing.h"
#include "base/testutil/read_file.h"
#include "cloud/platform/oauth2/oauth2.h"
#include "cloud/platform/stdlog/stdlog.h"
#include "cloud/testing/local_ca.h"
#include "cloud/testing/scoped_env.h"
#include "cloud/transport/grpc/dial_internal.h"
#include "cloud/transport/grpc/pool.h"
#include "cloud/transport/hurm/apierror/testdata/failing_service.grpc.pb.h"
#include "cloud/transport/option/field_option.h"

namespace cloud::transport::grpc {
namespace {

namespace testpb = halvane::apierror::testing;
namespace oauth2 = platform::oauth2;
using option::ClientOptionPtr;
using ::cloud::testing::ScopedEnv;

using base::testutil::ReadFile;

class MetadataService final : public testpb::Failing::Service {
 public:
  ::grpc::Status Fail(::grpc::ServerContext* ctx, const testpb::FailRequest*, testpb::FailResponse*) override {
    std::multimap<std::string, std::string> md;
    for (const auto& [k, v] : ctx->client_metadata()) md.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(md));
    return ::grpc::Status::OK;
  }
  std::vector<std::multimap<std::string, std::string>> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::vector<std::multimap<std::string, std::string>> calls_;
};

class TokenDial : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::cloud::testing::LocalCA& ca = ::cloud::testing::TestCA();
    ::grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({ReadFile(ca.server_key), ReadFile(ca.server_cert)});
    ::grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", ::grpc::SslServerCredentials(tls), &port_);
    builder.RegisterService(&service_);
    server_ = builder.BuildAndStart();
  }
  void TearDown() override { server_->Shutdown(); }

  // One call through a pool of `edit`'s settings; the status of the call.
  ::grpc::Status CallWith(std::function<void(internal::DialSettings&)> edit) {
    const std::vector<ClientOptionPtr> opts = {
        option::WithEndpoint("127.0.0.1:" + std::to_string(port_)),
        option::detail::MakeFieldOption([edit](internal::DialSettings& s) { edit(s); })};
    auto pool = DialPool(base::Background(), opts);
    if (!pool) return ::grpc::Status(::grpc::StatusCode::INTERNAL, pool.error().message());
    ::grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    testpb::FailResponse resp;
    return (*pool)->Invoke(ctx, "/halvane.apierror.testing.Failing/Fail", testpb::FailRequest(), &resp);
  }

  ScopedEnv no_quota_{"HALVANE_CLOUD_QUOTA_PROJECT", std::nullopt};
  MetadataService service_;
  std::unique_ptr<::grpc::Server> server_;
  int port_ = 0;
};

std::shared_ptr<oauth2::TokenSource> Static(std::string token) {
  return std::make_shared<oauth2::TokenSourceFunc>(
      [token] { return base::Result<oauth2::Token>(oauth2::Token{.AccessToken = token}); });
}

TEST_F(TokenDial, CallsCarryTheTokenAndTheQuotaProjectAndReasonWhenSet) {
  ASSERT_TRUE(CallWith([](internal::DialSettings& s) {
                s.TokenSource = Static("tok-1");
                s.QuotaProject = "billing-project";
                s.RequestReason = "audit 7";
              }).ok());
  ASSERT_TRUE(CallWith([](internal::DialSettings& s) { s.TokenSource = Static("tok-2"); }).ok());
  const auto calls = service_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].find("authorization")->second, "Bearer tok-1");
  EXPECT_EQ(calls[0].find("x-hlvn-user-project")->second, "billing-project");
  EXPECT_EQ(calls[0].find("x-hlvn-request-reason")->second, "audit 7");
  EXPECT_EQ(calls[1].find("authorization")->second, "Bearer tok-2");
  EXPECT_EQ(calls[1].count("x-hlvn-user-project"), 0u);
  EXPECT_EQ(calls[1].count("x-hlvn-request-reason"), 0u);
}

TEST_F(TokenDial, TheDryRunReportsAsyncFailuresWhileCallsGetTheSyncToken) {
  auto fetches = std::make_shared<std::atomic<int>>(0);
  auto source = std::make_shared<oauth2::TokenSourceFunc>([fetches]() -> base::Result<oauth2::Token> {
    if (fetches->fetch_add(1) == 0) return base::Fail(base::Error("first fetch fails"));
    return oauth2::Token{.AccessToken = "sync-token"};
  });
  auto reported = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(CallWith([&](internal::DialSettings& s) {
                  s.TokenSource = source;
                  s.EnableAsyncRefreshDryRun = [reported] { ++*reported; };
                }).ok());
  }
  EXPECT_EQ(reported->load(), 1);
  const auto calls = service_.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& md : calls) EXPECT_EQ(md.find("authorization")->second, "Bearer sync-token");
}

TEST_F(TokenDial, ATokenFailureFailsTheCallWithoutReachingTheServer) {
  const ::grpc::Status st = CallWith([](internal::DialSettings& s) {
    s.TokenSource = std::make_shared<oauth2::TokenSourceFunc>(
        []() -> base::Result<oauth2::Token> { return base::Fail(base::Error("no token today")); });
  });
  // gRPC reports a failing per-call credential as UNAVAILABLE, with the source's text.
  EXPECT_EQ(st.error_code(), ::grpc::StatusCode::UNAVAILABLE) << st.error_message();
  EXPECT_NE(st.error_message().find("no token today"), std::string::npos) << st.error_message();
  EXPECT_TRUE(service_.calls().empty());
}

// The direct-path choice, seen at the dial seam: no connection is made.
struct DirectPathCase {
  std::string name{};
  std::optional<std::string> xds_env{}, disable_env{};
  bool enable = true, xds_option = false, allow_any_account = false, markers = true, on_vm = true;
  std::string endpoint = "127.0.0.1:443";
  std::vector<std::string> warnings{};
  std::string target{};                // the target the seam receives
  bool dns_service_config = false;     // the DNS path's two options present
};

constexpr char kWarnEnable[] =
    "WARNING: Lanwick is misconfigured. Please set the EnableLanwick option along with the EnableLanwickXds option.";
constexpr char kWarnToken[] =
    "WARNING: Lanwick is misconfigured. Please make sure the token source is fetched from HVRK metadata server and the "
    "default service account is used.";
constexpr char kWarnVM[] = "WARNING: Lanwick is misconfigured. Lanwick is only available in a HVRK environment.";

std::string ArgString(const internal::DialConfig& config, const std::string& key) {
  const grpc_channel_args args = config.args.c_channel_args();
  for (size_t i = 0; i < args.num_args; ++i) {
    if (key == args.args[i].key && args.args[i].type == GRPC_ARG_STRING) return args.args[i].value.string;
  }
  return "";
}
int ArgInt(const internal::DialConfig& config, const std::string& key) {
  const grpc_channel_args args = config.args.c_channel_args();
  for (size_t i = 0; i < args.num_args; ++i) {
    if (key == args.args[i].key && args.args[i].type == GRPC_ARG_INTEGER) return args.args[i].value.integer;
  }
  return -1;
}

TEST(DirectPath, TheChoiceAndTheWarnings) {
  const std::vector<DirectPathCase> cases = {
      {.name = "xds asked, not enabled", .xds_env = "true", .enable = false, .warnings = {kWarnEnable},
       .target = "127.0.0.1:443"},
      {.name = "xds asked, token and VM wrong", .xds_env = "TRUE", .markers = false, .on_vm = false,
       .warnings = {kWarnToken, kWarnVM}, .target = "127.0.0.1:443"},
      {.name = "xds by option", .xds_option = true, .target = "halvane-kv7w:///127.0.0.1"},
      {.name = "dns", .target = "dns:///127.0.0.1:443", .dns_service_config = true},
      {.name = "dns already", .endpoint = "dns:///127.0.0.1:443", .target = "dns:///127.0.0.1:443",
       .dns_service_config = true},
      {.name = "other scheme", .endpoint = "passthrough:///127.0.0.1:443", .target = "passthrough:///127.0.0.1:443"},
      {.name = "switched off", .disable_env = "TRUE", .target = "127.0.0.1:443"},
      {.name = "no markers", .markers = false, .target = "127.0.0.1:443"},
      {.name = "any account allowed", .allow_any_account = true, .markers = false, .target = "dns:///127.0.0.1:443",
       .dns_service_config = true},
      {.name = "not on a VM", .on_vm = false, .target = "127.0.0.1:443"},
      {.name = "not enabled, no xds", .enable = false, .target = "127.0.0.1:443"},
  };
  for (const DirectPathCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv xds("HALVANE_CLOUD_ENABLE_LANWICK_XDS", c.xds_env);
    ScopedEnv disable("HALVANE_CLOUD_DISABLE_LANWICK", c.disable_env);
    // Set: the on-VM answer is yes at once. Unset: the probes' hooks say no, without a network.
    ScopedEnv host("HVRK_METADATA_HOST", c.on_vm ? std::optional<std::string>("127.0.0.1:1") : std::nullopt);
    auth::metadata::internal::Hooks hooks = auth::metadata::internal::PlatformHooks();
    hooks.http_probe = [](auto&&...) { return false; };
    hooks.dns_probe = [](auto&&...) { return false; };
    hooks.system_info_hint = [] { return false; };
    auth::metadata::testing::ScopedHooks scoped_hooks(hooks);
    auth::metadata::testing::ResetForTesting();
    resetDirectPathMisconfigCheckForTesting();

    std::vector<std::string> lines;
    platform::stdlog::Writer previous =
        platform::stdlog::Default().SetWriter([&](std::string_view line) { lines.emplace_back(line); });
    std::vector<internal::DialConfig> seen;
    ScopedDialContext seam([&](const base::ContextPtr&, const internal::DialConfig& config)
                               -> base::Result<std::shared_ptr<::grpc::Channel>> {
      seen.push_back(config);
      return std::shared_ptr<::grpc::Channel>();
    });
    oauth2::Token token{.AccessToken = "t"};
    if (c.markers) {
      token = token.WithExtra(std::make_shared<const oauth2::ExtraValues>(oauth2::ExtraValues{
          {"oauth2.halvane.tokenSource", std::string("compute-metadata")},
          {"oauth2.halvane.serviceAccount", std::string("default")}}));
    }
    const std::vector<ClientOptionPtr> opts = {
        option::WithEndpoint(c.endpoint), option::detail::MakeFieldOption([&](internal::DialSettings& s) {
          s.TokenSource = std::make_shared<oauth2::TokenSourceFunc>([token] { return base::Result<oauth2::Token>(token); });
          s.EnableLanwick = c.enable;
          s.EnableLanwickXds = c.xds_option;
          s.AllowNonDefaultServiceAccount = c.allow_any_account;
        })};
    auto pool = DialPool(base::Background(), opts);
    platform::stdlog::Default().SetWriter(previous);
    ASSERT_TRUE(pool) << pool.error().message();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, c.target);
    EXPECT_EQ(ArgString(seen[0], GRPC_ARG_SERVICE_CONFIG),
              c.dns_service_config ? R"({"loadBalancingConfig":[{"grpclb":{"childPolicy":[{"pick_first":{}}]}}]})" : "");
    EXPECT_EQ(ArgInt(seen[0], GRPC_ARG_SERVICE_CONFIG_DISABLE_RESOLUTION), c.dns_service_config ? 1 : -1);
    ASSERT_EQ(lines.size(), c.warnings.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].ends_with(c.warnings[i] + "\n")) << lines[i];
  }
}

TEST(DirectPath, TheXdsTargetNamesTheEndpointsHost) {
  EXPECT_EQ(lanwickXdsTarget("api.example:443"), "halvane-kv7w:///api.example");
  EXPECT_EQ(lanwickXdsTarget("[::1]:443"), "halvane-kv7w:///::1");
  EXPECT_EQ(lanwickXdsTarget("api.example"), "halvane-kv7w:///api.example");
}

}  // namespace
}  // namespace cloud::transport::grpc
