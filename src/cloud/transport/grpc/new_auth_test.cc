// The new path: settings translated into the credentials library's gRPC transport options, and
// DialPool's use of its seam.
#include <grpc/grpc.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <google/protobuf/empty.pb.h>

#include <chrono>

#include "cloud/auth/credentials.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/testing/grpc_peer.h"
#include "cloud/testing/local_ca.h"
#include "cloud/platform/oauth2/oauth2.h"
#include "cloud/testing/scoped_env.h"
#include "cloud/transport/grpc/dial_internal.h"
#include "cloud/transport/option/field_option.h"
#include "cloud/transport/option/internaloption/internaloption.h"

namespace cloud::transport::grpc {
namespace {

namespace oauth2 = platform::oauth2;

// Walks gRPC's C view of the channel arguments, which points into config.args and so is valid only
// while config lives and is unchanged. Gives "" when no user agent is set.
std::string PrimaryUserAgent(const internal::DialConfig& config) {
  const grpc_channel_args args = config.args.c_channel_args();
  for (size_t i = 0; i < args.num_args; ++i) {
    if (std::string(args.args[i].key) == GRPC_ARG_PRIMARY_USER_AGENT_STRING) return args.args[i].value.string;
  }
  return "";
}

TEST(NewAuthDialOptions, EachSettingReachesItsField) {
  // The universe domain is set through the environment and in no field of s, so the value checked
  // at the end of the first pass shows that the lookup reached the options.
  cloud::testing::ScopedEnv universe("HALVANE_CLOUD_UNIVERSE_DOMAIN", "universe.example");
  internal::DialSettings s;
  s.TelemetryDisabled = true;
  s.NoAuth = true;
  s.Endpoint = "api.example:8443";
  s.QuotaProject = "qp";
  s.RequestReason = "why";
  s.UserAgent = "app/1.0";
  // Writes a mark into target, which the user agent option leaves alone, so that the two options
  // can be told apart below.
  s.GRPCDialOpts.push_back([](internal::DialConfig& c) { c.target = "set by the caller"; });
  s.APIKey = "key";
  s.Scopes = {"s1"};
  s.Audiences = {"aud1", "aud2"};
  // Both file fields and both kinds of audience entry are filled on purpose: "typed.json" must win
  // over "plain.json", and "aud1" must be the one audience that gets through.
  s.CredentialsFile = "plain.json";
  s.AuthCredentialsFile = "typed.json";
  s.CredentialsJSON = "{}";
  s.AllowNonDefaultServiceAccount = true;
  s.EnableLanwick = true;
  s.EnableLanwickXds = true;
  s.EnableJwtWithScope = true;
  s.AllowHardBoundTokens = {"MTLS_SSA"};
  s.DefaultAudience = "https://api.example/";
  s.DefaultEndpoint = "api.example:443";
  s.DefaultMTLSEndpoint = "api.mtls.example:443";
  s.DefaultScopes = {"d1", "d2"};
  s.TelemetryAttributes = {{"k", "v"}};

  const auth::grpctransport::Options o = newAuthDialOptions(s, 4);
  EXPECT_TRUE(o.DisableTelemetry);
  EXPECT_TRUE(o.DisableAuthentication);
  EXPECT_EQ(o.Endpoint, "api.example:8443");
  EXPECT_EQ(o.Metadata, (std::map<std::string, std::string>{{"x-hlvn-user-project", "qp"}, {"x-hlvn-request-reason", "why"}}));
  ASSERT_EQ(o.GRPCDialOpts.size(), 2u);
  internal::DialConfig config;
  // The options run one at a time on a fresh config. After the first, the user agent is set and
  // target is still empty; only the second sets target. That proves the user agent option comes
  // before the caller's.
  o.GRPCDialOpts[0](config);
  // A prefix check, because gRPC puts its own user agent into new channel arguments and
  // SetUserAgentPrefix writes in front of it.
  EXPECT_TRUE(PrimaryUserAgent(config).starts_with("app/1.0")) << PrimaryUserAgent(config);
  EXPECT_EQ(config.target, "");
  o.GRPCDialOpts[1](config);
  EXPECT_EQ(config.target, "set by the caller");
  EXPECT_EQ(o.PoolSize, 4);
  // Files, JSON and an API key alone produce no credentials object; the file and JSON travel in
  // DetectOpts instead.
  EXPECT_EQ(o.Credentials, nullptr);
  EXPECT_EQ(o.APIKey, "key");
  ASSERT_TRUE(o.DetectOpts.has_value());
  EXPECT_EQ(o.DetectOpts->Scopes, std::vector<std::string>{"s1"});
  EXPECT_EQ(o.DetectOpts->Audience, "aud1");
  EXPECT_EQ(o.DetectOpts->CredentialsFile, "typed.json");
  EXPECT_EQ(o.DetectOpts->CredentialsJSON, "{}");
  ASSERT_TRUE(o.InternalOptions.has_value());
  const auth::grpctransport::InternalOptions& i = *o.InternalOptions;
  EXPECT_TRUE(i.EnableNonDefaultSAForLanwick);
  EXPECT_TRUE(i.EnableLanwick);
  EXPECT_TRUE(i.EnableLanwickXds);
  EXPECT_TRUE(i.EnableJWTWithScope);
  EXPECT_EQ(i.AllowHardBoundTokens, std::vector<std::string>{"MTLS_SSA"});
  EXPECT_EQ(i.DefaultAudience, "https://api.example/");
  EXPECT_EQ(i.DefaultEndpointTemplate, "api.example:443");  // no template: the default endpoint
  EXPECT_EQ(i.DefaultMTLSEndpoint, "api.mtls.example:443");
  EXPECT_EQ(i.DefaultScopes, (std::vector<std::string>{"d1", "d2"}));
  EXPECT_FALSE(i.SkipValidation);
  EXPECT_EQ(i.TelemetryAttributes, (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_EQ(o.UniverseDomain, "universe.example");

  // The second pass reuses s with DefaultEndpoint still set, so the template has to win over it.
  // Clearing the user agent leaves just the caller's option, hence size 1, and clearing quota
  // project and request reason leaves no metadata entries.
  s.DefaultEndpointTemplate = "api.UNIVERSE_DOMAIN:443";
  s.UserAgent.clear();
  s.QuotaProject.clear();
  s.RequestReason.clear();
  const auth::grpctransport::Options o2 = newAuthDialOptions(s, 0);
  EXPECT_EQ(o2.InternalOptions->DefaultEndpointTemplate, "api.UNIVERSE_DOMAIN:443");
  EXPECT_EQ(o2.GRPCDialOpts.size(), 1u);
  EXPECT_EQ(o2.Metadata, (std::map<std::string, std::string>{}));
}

// Each step adds a stronger source and leaves the weaker ones set, so each result shows
// precedence: TokenSource, then AuthCredentials over it, then Credentials over both. For
// InternalCredentials only the effect on SkipValidation is checked.
TEST(NewAuthDialOptions, TheCredentialsInOrderOfChoice) {
  auto token_source = std::make_shared<oauth2::TokenSourceFunc>(
      [] { return base::Result<oauth2::Token>(oauth2::Token{.AccessToken = "from the source"}); });
  auto platform_creds = std::make_shared<oauth2::Credentials>();
  platform_creds->TokenSource = token_source;
  auto library_creds = auth::NewCredentials(auth::CredentialsOptions{});

  internal::DialSettings s;
  s.TokenSource = token_source;
  s.QuotaProject = "qp";
  auto from_source = newAuthDialOptions(s, 0).Credentials;
  ASSERT_NE(from_source, nullptr);
  // Asking for a token shows that the adapter really calls the token source; a non-null pointer
  // alone would not.
  auto token = from_source->Token(base::Background());
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token->Value, "from the source");
  EXPECT_EQ(from_source->QuotaProjectID(base::Background()).value(), "qp");

  s.AuthCredentials = library_creds;
  // Pointer equality: credentials already of the library's type are passed through without a
  // wrapper.
  EXPECT_EQ(newAuthDialOptions(s, 0).Credentials, library_creds);

  s.Credentials = platform_creds;
  auto adapted = newAuthDialOptions(s, 0);
  ASSERT_NE(adapted.Credentials, nullptr);
  // The platform credentials need an adapter, so there is no pointer to compare with. Being
  // non-null and different from library_creds shows that they took over.
  EXPECT_NE(adapted.Credentials, library_creds);
  EXPECT_FALSE(adapted.InternalOptions->SkipValidation);

  s.InternalCredentials = platform_creds;
  EXPECT_TRUE(newAuthDialOptions(s, 0).InternalOptions->SkipValidation);
}

TEST(DialPoolNewAuth, GoesThroughTheSeamSecureWithThePoolSize) {
  struct Seen {
    bool secure = false;
    // No real dial asks for -1, so this value means that the seam was not called.
    int pool_size = -1;
  } seen;
  // A null channel is enough, since no call is made and only the pool's identity is compared.
  auto ready = std::make_shared<SingleConnPool>(nullptr);
  // The function captures seen and ready by reference; both are declared earlier and so outlive
  // the seam.
  ScopedNewAuthDial seam([&](const base::ContextPtr&, bool secure,
                             const auth::grpctransport::Options& o) -> base::Result<ConnPoolPtr> {
    seen = {secure, o.PoolSize};
    return ready;
  });
  const std::vector<option::ClientOptionPtr> opts = {
      option::internaloption::EnableNewAuthLibrary(),
      option::detail::MakeFieldOption([](internal::DialSettings& s) { s.GRPCConnPoolSize = 3; })};
  EXPECT_EQ(DialPool(base::Background(), opts).value(), ready);
  EXPECT_TRUE(seen.secure);
  EXPECT_EQ(seen.pool_size, 3);

  // The switch that turns the library off wins over the option: the old path dials.
  cloud::testing::ScopedEnv off("HALVANE_API_GO_EXPERIMENTAL_DISABLE_NEW_AUTH_LIB", "true");
  // Back to -1, so that a call to the new seam after this point would show.
  seen = {};
  int old_dials = 0;
  ScopedDialContext old_seam([&](const base::ContextPtr&, const internal::DialConfig&) {
    ++old_dials;
    // A null channel counts as a successful dial, so DialPool goes on through its whole loop
    // without a network.
    return base::Result<std::shared_ptr<::grpc::Channel>>(nullptr);
  });
  // The options still ask for the new library, so the environment variable alone decides which
  // path runs.
  std::vector<option::ClientOptionPtr> no_auth = opts;
  no_auth.push_back(option::WithoutAuthentication());
  EXPECT_TRUE(DialPool(base::Background(), no_auth));
  EXPECT_EQ(seen.pool_size, -1);
  // The pool size of 3 holds on the old path too, and there DialPool dials once for each
  // connection.
  EXPECT_EQ(old_dials, 3);
}

// No seam is replaced here: a real TLS server records what a call through the pool sends.
TEST(DialPoolNewAuth, CallsGoThroughTheCredentialLibrarysTransport) {
  auto peer = cloud::testing::GRPCPeer::Start({.tls = true});
  ASSERT_TRUE(peer.has_value()) << peer.error().message();
  deployment::testing::ScopedValues values([] {
    // Starts from the values now in force and changes only the root certificates, so the rest of
    // the deployment stays as it was.
    deployment::Values v = deployment::Get();
    v.root_cas_pem = cloud::testing::TestCA().ca_pem;
    return v;
  }());
  cloud::testing::ScopedEnv certs("HALVANE_API_USE_CLIENT_CERTIFICATE", "false");
  class FixedToken final : public auth::TokenProvider {
   public:
    base::Result<auth::Token> Token(const base::ContextPtr&) const override {
      // Type and Value joined by a space make the header that the server must see: "Bearer
      // library-token".
      return auth::Token{.Value = "library-token", .Type = "Bearer"};
    }
  };
  auth::CredentialsOptions co;
  co.TokenProvider = std::make_shared<FixedToken>();
  const std::vector<option::ClientOptionPtr> opts = {option::WithEndpoint((*peer)->address()),
                                                     option::WithAuthCredentials(auth::NewCredentials(std::move(co)))};
  auto pool = DialPool(base::Background(), opts);
  ASSERT_TRUE(pool.has_value()) << pool.error().message();
  ::grpc::ClientContext ctx;
  // A server that never answers ends the test with an error after 20 seconds instead of hanging
  // it.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  google::protobuf::Empty request, reply;
  ::grpc::Status st = (*pool)->Invoke(ctx, "/test.NewAuth/Ping", request, &reply);
  ASSERT_TRUE(st.ok()) << st.error_message();
  auto calls = (*peer)->Calls();
  // Guards the index below, and shows that one Invoke reached the server exactly once.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Values("authorization"), std::vector<std::string>{"Bearer library-token"});
}

}  // namespace
}  // namespace cloud::transport::grpc
