// The credentials library's gRPC connections against a real gRPC server on loopback (grpcio,
// plaintext, TLS with the test CA, and TLS requiring a client certificate): the metadata every
// call carries, the quota-project and API-key rules, the universe-domain and transport-security
// checks, validation of the options, client certificates, and the pools.
#include "cloud/auth/grpctransport/grpctransport.h"

#include <grpc/grpc.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <any>
#include <nlohmann/json.hpp>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/strings.h"
#include "cloud/auth/credentials.h"
#include "cloud/auth/credentials/detect.h"
#include "cloud/auth/metadata/metadata.h"
#include "cloud/auth/metadata/testing/testing.h"
#include "cloud/testing/python_server.h"
#include "cloud/auth/grpctransport/callcreds.h"
#include "cloud/auth/grpctransport/directpath.h"
#include "cloud/auth/internal/compute/testing/testing.h"
#include "cloud/auth/internal/transport/testing/testing.h"
#include "cloud/auth/internal/cert/testing/testing.h"
#include "cloud/auth/testing/creds.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/testing/grpc_peer.h"
#include "cloud/testing/local_ca.h"
#include "cloud/testing/scoped_env.h"
#include "cloud/transport/internal/cert/cert.h"
#include "crypto/delegated_key.h"
#include "crypto/keys.h"
#include "crypto/pem.h"
#include "crypto/x509.h"

namespace cloud::auth::grpctransport {
namespace {

using ::cloud::testing::CallUnary;
using ::cloud::testing::GRPCCall;
using ::cloud::testing::GRPCPeer;
using ::cloud::testing::ScopedEnv;
namespace tcert = ::cloud::transport::internal::cert;

using ::cloud::auth::testing::Creds;
using ::cloud::auth::testing::FixedToken;
using ::cloud::auth::testing::kUniverse;

// The type defaults to "Bearer". The wire test passes an empty type instead, to show that such a
// token still goes out as "Bearer t6".
auth::Token Bearer(std::string value, std::string type = "Bearer") {
  return auth::Token{.Value = std::move(value), .Type = std::move(type)};
}

// A certificate source that presents a fixed certificate.
class FixedSource final : public tcert::Source {
 public:
  explicit FixedSource(tcert::Certificate c) : c_(std::move(c)) {}
  // The request info is ignored, so the certificate is the same whatever the server asks for. Each
  // call returns a copy and leaves c_ as it was, so one source can serve several dials.
  base::Result<tcert::Certificate> GetClientCertificate(const tcert::CertificateRequestInfo&) const override {
    return c_;
  }

 private:
  tcert::Certificate c_;
};

// Parses each PEM block as a certificate, whatever its label, and keeps the order of the text. The
// input must therefore hold certificates only, leaf first: the client certificate test takes
// element 0 as the leaf whose public key it needs.
std::vector<crypto::Certificate> ChainOf(const std::string& pem) {
  std::vector<crypto::Certificate> chain;
  const std::vector<crypto::PemBlock> blocks = crypto::PemBlocks(pem).value();
  for (const crypto::PemBlock& b : blocks) chain.push_back(crypto::Certificate::ParseDer(b.der).value());
  return chain;
}

// Three servers are started once and shared by the whole suite, and their call records pile up
// across tests. Everything else, such as the deployment values, the environment and the default
// certificate provider, is set up anew for each test.
class GRPCTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Ownership passes from the smart pointer to a raw static, so that the server outlives the
    // single fixture objects. TearDownTestSuite deletes it.
    plain_ = GRPCPeer::Start({}).value().release();
    tls_ = GRPCPeer::Start({.tls = true}).value().release();
    mtls_ = GRPCPeer::Start({.tls = true, .require_client_cert = true}).value().release();
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete tls_;
    delete mtls_;
  }

  // The body runs after the members below are built, so the reset already happens under the test's
  // own environment and deployment values. The destructor's reset likewise runs before those
  // overrides are undone.
  GRPCTransportTest() { internal::cert::testing::ResetDefaultProvider(); }
  ~GRPCTransportTest() override { internal::cert::testing::ResetDefaultProvider(); }

  // A method of this test's own, so that its calls can be told from the other tests'.
  static std::string Method(const std::string& suffix = "Ping") {
    // GoogleTest gives a null test info outside a running test, so Method must not be called from
    // SetUpTestSuite or TearDownTestSuite.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + info->name();
    // Parameterized tests have slashes in their names, and a slash here would add a segment to the
    // "/service/method" path. For the pool test the result is
    // "/test.GRPCTransportTestPoolsServeTheirConnectionsInTurn/Ping".
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    return "/test." + name + "/" + suffix;
  }
  // Picks the calls whose full path equals `method`, in the order the peer reports them. An empty
  // result is how tests prove that a refused call did not reach the server.
  static std::vector<GRPCCall> CallsOf(const GRPCPeer& peer, const std::string& method) {
    std::vector<GRPCCall> out;
    for (GRPCCall& c : peer.Calls()) {
      if (c.method == method) out.push_back(std::move(c));
    }
    return out;
  }

  // Leaves the credentials unset: a test must add credentials or an API key, or set
  // DisableAuthentication, or else Dial would try to detect credentials on the machine. Telemetry
  // is off here, and the telemetry test turns it on again.
  static Options To(const GRPCPeer& peer) {
    Options o;
    o.Endpoint = peer.address();
    o.DisableTelemetry = true;
    return o;
  }

  // One call of `method` on the pool's next connection.
  static ::grpc::Status Call(GRPCClientConnPool& pool, const std::string& method,
                             const std::shared_ptr<::grpc::CallCredentials>& creds = nullptr) {
    ::grpc::ClientContext ctx;
    // Bounds the wait, so that a connection that cannot be made ends in a failed status and does
    // not hang the test.
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    // These come on top of whatever the channel itself attaches. Tests that want them alone dial
    // with DisableAuthentication.
    if (creds) ctx.set_credentials(creds);
    return CallUnary(pool.Connection(), method, ctx);
  }

  // Dials `o` and makes one call of `method`; the dial's error, or the call's status.
  static base::Result<::grpc::Status> DialAndCall(Options& o, bool secure, const std::string& method) {
    // `o` is taken by reference because Dial writes into it, and callers look at Metadata and
    // ClientCertProvider afterwards. The pool lives only for this one call.
    auto pool = Dial(base::Background(), secure, &o);
    // The two layers of the result keep apart a dial that failed (no value) and a call that failed
    // on a connection that was dialled (a status that is not OK). Tests assert on the layer they
    // expect to fail.
    if (!pool) return base::Fail(pool.error());
    return Call(**pool, method);
  }

  static GRPCPeer* plain_;
  static GRPCPeer* tls_;
  static GRPCPeer* mtls_;

  // Starts from the current values and replaces two. The default universe becomes kUniverse, which
  // the universe check compares with that of the credentials, and the test CA becomes the root,
  // without which the TLS handshakes with the loopback peers would not verify.
  deployment::testing::ScopedValues values_{[] {
    deployment::Values v = deployment::Get();
    v.default_universe_domain = kUniverse;
    v.root_cas_pem = ::cloud::testing::TestCA().ca_pem;
    return v;
  }()};
  // These four keep the settings of the machine running the tests out of them. A test that needs
  // another value declares its own ScopedEnv, which as a local is destroyed before these members,
  // so the overrides unwind in order.
  ScopedEnv universe_env_{"HALVANE_CLOUD_UNIVERSE_DOMAIN", std::nullopt};
  ScopedEnv quota_env_{"HALVANE_CLOUD_QUOTA_PROJECT", std::nullopt};
  ScopedEnv client_cert_env_{"HALVANE_API_USE_CLIENT_CERTIFICATE", "false"};
  ScopedEnv ssa_env_{"EXPERIMENTAL_HALVANE_API_USE_SSA", std::nullopt};
};

// Null until SetUpTestSuite runs, so the peers cannot be used in static initializers.
GRPCPeer* GRPCTransportTest::plain_ = nullptr;
GRPCPeer* GRPCTransportTest::tls_ = nullptr;
GRPCPeer* GRPCTransportTest::mtls_ = nullptr;

// Each case dials and makes one call, then compares two things: what the server received, and what
// Dial left in the caller's map.
TEST_F(GRPCTransportTest, TokenQuotaProjectAndFixedMetadataOnTheWire) {
  struct Case {
    std::string name;
    auth::Token token;
    std::string quota;
    std::optional<Metadata> metadata;
    std::vector<std::string> want_auth, want_quota;
    std::optional<Metadata> want_options_metadata;  // the caller's map afterwards
  };
  // The quota key is looked up in the caller's map by exact spelling, while the wire has only
  // lower-case names. In the fourth case "X-Hlvn-User-Project" does not count as
  // "X-hlvn-user-project", so "qp" is added beside it, and the server sees both "other" and "qp"
  // under one name. Without a map the quota project is still sent, but nothing is written back.
  const std::vector<Case> cases = {
      {"quota from credentials", Bearer("t1"), "qp", std::nullopt, {"Bearer t1"}, {"qp"}, std::nullopt},
      {"no quota project", Bearer("t2"), "", Metadata{}, {"Bearer t2"}, {}, Metadata{}},
      {"caller's exact key wins", Bearer("t3"), "qp", Metadata{{"X-hlvn-user-project", "mine"}}, {"Bearer t3"},
       {"mine"}, Metadata{{"X-hlvn-user-project", "mine"}}},
      {"other case is not present", Bearer("t4"), "qp", Metadata{{"X-Hlvn-User-Project", "other"}}, {"Bearer t4"},
       {"other", "qp"}, Metadata{{"X-Hlvn-User-Project", "other"}, {"X-hlvn-user-project", "qp"}}},
      {"fixed authorization replaces the token", Bearer("t5"), "", Metadata{{"authorization", "Basic fixed"}},
       {"Basic fixed"}, {}, Metadata{{"authorization", "Basic fixed"}}},
      {"empty type goes as Bearer", Bearer("t6", ""), "", std::nullopt, {"Bearer t6"}, {}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The index gives each case its own path, so the count of one call below holds although the
    // cases share a server.
    const std::string method = Method("Case" + std::to_string(i));
    Options o = To(*tls_);
    o.Credentials = Creds(c.token, c.quota);
    o.Metadata = c.metadata;
    auto status = DialAndCall(o, /*secure=*/true, method);
    ASSERT_TRUE(status.has_value()) << status.error().message();
    ASSERT_TRUE(status->ok()) << status->error_message();
    auto calls = CallsOf(*tls_, method);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Values("authorization"), c.want_auth);
    EXPECT_EQ(calls[0].Values("x-hlvn-user-project"), c.want_quota);
    // A map the caller gave gains the quota project only when there is one to add and the exact
    // key is absent. An absent map stays absent.
    EXPECT_EQ(o.Metadata, c.want_options_metadata);
    // HTTP/2 allows only lower-case header names, so keys spelled with capitals in the options
    // must have been lowered before sending.
    for (const auto& [k, v] : calls[0].metadata) EXPECT_EQ(k, base::AsciiLower(k));
  }
}

TEST_F(GRPCTransportTest, APIKeyGoesWithoutQuotaProjectAndFixedMetadataReplacesIt) {
  // Together with the "qp" of the credentials below, this gives two sources a quota project could
  // come from. With an API key neither is sent.
  ScopedEnv quota("HALVANE_CLOUD_QUOTA_PROJECT", "env-quota");
  struct Case {
    std::optional<Metadata> metadata;
    std::string want_key;
  };
  // In the second case the fixed entry takes the place of the key and does not join it: the server
  // must see the single value "fixed-key". The unrelated "X-Extra" passes through.
  const std::vector<Case> cases = {
      {std::nullopt, "the-key"},
      {Metadata{{"X-hlvn-api-key", "fixed-key"}, {"X-Extra", "e"}}, "fixed-key"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string method = Method("Case" + std::to_string(i));
    Options o = To(*tls_);
    o.APIKey = "the-key";
    // Credentials are given as well to show that the key takes precedence: no authorization entry
    // may arrive.
    o.Credentials = Creds(Bearer("unused"), "qp");
    o.Metadata = cases[i].metadata;
    auto status = DialAndCall(o, /*secure=*/true, method);
    ASSERT_TRUE(status.has_value()) << status.error().message();
    ASSERT_TRUE(status->ok()) << status->error_message();
    auto calls = CallsOf(*tls_, method);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Values("x-hlvn-api-key"), std::vector<std::string>{cases[i].want_key});
    EXPECT_TRUE(calls[0].Values("x-hlvn-user-project").empty());
    EXPECT_TRUE(calls[0].Values("authorization").empty());
    // The map comes back unchanged, since there is no quota project to write into it.
    EXPECT_EQ(o.Metadata, cases[i].metadata);
  }
  // Indexing without a size check is fine here, because the loop has already asserted exactly one
  // call for "Case1".
  EXPECT_EQ(CallsOf(*tls_, Method("Case1"))[0].Values("x-extra"), std::vector<std::string>{"e"});
}

TEST_F(GRPCTransportTest, UniverseMismatchSendsNothingUnlessTheTokenComesFromTheMetadataServer) {
  Options o = To(*tls_);
  // The client's side is the fixture's default universe, as the options name none. The credentials
  // claim another one.
  o.Credentials = Creds(Bearer("t"), "", "other.example.test");
  auto status = DialAndCall(o, /*secure=*/true, Method("Mismatch"));
  // The dial itself succeeds. The mismatch shows up only when a call is made, as a failed status
  // on the client's side, before anything reaches the server.
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_FALSE(status->ok());
  EXPECT_NE(status->error_message().find("the configured universe domain (\"apis.example.test\") does not match the "
                                         "universe domain found in the credentials (\"other.example.test\")"),
            std::string::npos)
      << status->error_message();
  EXPECT_TRUE(CallsOf(*tls_, Method("Mismatch")).empty());

  auth::Token mds = Bearer("from-mds");
  // The same mismatch as above, but this token's metadata names the metadata server as its source,
  // and that alone lets the call through.
  mds.Metadata = std::make_shared<const TokenMetadata>(
      TokenMetadata{{"auth.halvane.tokenSource", std::string("compute-metadata")}});
  Options m = To(*tls_);
  m.Credentials = Creds(mds, "", "other.example.test");
  status = DialAndCall(m, /*secure=*/true, Method("MetadataToken"));
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_TRUE(status->ok()) << status->error_message();
  ASSERT_EQ(CallsOf(*tls_, Method("MetadataToken")).size(), 1u);
  EXPECT_EQ(CallsOf(*tls_, Method("MetadataToken"))[0].Values("authorization"),
            std::vector<std::string>{"Bearer from-mds"});

  // Tokens of the VM metadata server (its fake here) are marked so, and skip the check too.
  metadata::testing::ResetForTesting();
  // The script answers one path, the default service account's token, with a bearer token that
  // lasts an hour.
  auto server = ::cloud::testing::PythonServer::Start(
      "metadata_server.py",
      {"--script", nlohmann::json{{"instance/service-accounts/default/token",
                                   {{{"body", nlohmann::json{{"access_token", "vm-token"},
                                                             {"expires_in", 3600},
                                                             {"token_type", "Bearer"}}
                                                  .dump()}}}}}
                       .dump()});
  ASSERT_TRUE(server.has_value()) << server.error().message();
  {
    // The variable must stay set until the call is done, since the token is fetched from the fake
    // server. The inner block ends the override before the reset that follows.
    ScopedEnv host(std::string(metadata::kMetadataHostEnv).c_str(), "127.0.0.1:" + std::to_string((*server)->port()));
    Options vm = To(*tls_);
    vm.UniverseDomain = "other.example.test";
    vm.Credentials = credentials::ComputeCredentials({}).value();
    status = DialAndCall(vm, /*secure=*/true, Method("VMToken"));
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_TRUE(status->ok()) << status->error_message();
    ASSERT_EQ(CallsOf(*tls_, Method("VMToken")).size(), 1u);
    EXPECT_EQ(CallsOf(*tls_, Method("VMToken"))[0].Values("authorization"), std::vector<std::string>{"Bearer vm-token"});
  }
  // Reset once more after use, so that later tests do not meet state left over from the fake
  // server.
  metadata::testing::ResetForTesting();

  // The environment's universe domain stands for the client's when the options name none.
  ScopedEnv env("HALVANE_CLOUD_UNIVERSE_DOMAIN", "other.example.test");
  Options e = To(*tls_);
  // These credentials failed at the top of the test against the fixture's default universe. Only
  // the environment variable has changed since, so the success below is its doing.
  e.Credentials = Creds(Bearer("t"), "", "other.example.test");
  status = DialAndCall(e, /*secure=*/true, Method("FromEnv"));
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_TRUE(status->ok()) << status->error_message();
}

TEST_F(GRPCTransportTest, SecureCredentialsRefusePlaintextConnections) {
  // Without the secure flag the connection is plaintext and the token goes in plain.
  Options o = To(*plain_);
  o.Credentials = Creds(Bearer("plain"), "qp");
  // With secure=false the provider that Dial builds accepts a plaintext channel. The ones built
  // below with the flag set to true do not.
  auto pool = Dial(base::Background(), /*secure=*/false, &o);
  ASSERT_TRUE(pool.has_value()) << pool.error().message();
  ::grpc::Status st = Call(**pool, Method("Plain"));
  ASSERT_TRUE(st.ok()) << st.error_message();
  auto calls = CallsOf(*plain_, Method("Plain"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Values("authorization"), std::vector<std::string>{"Bearer plain"});
  EXPECT_EQ(calls[0].Values("x-hlvn-user-project"), std::vector<std::string>{"qp"});

  // Providers made with the flag, attached to calls on that plaintext connection.
  const std::vector<std::pair<std::string, std::shared_ptr<::grpc::CallCredentials>>> secure_creds = {
      {"Token", NewCallCredentials(std::make_shared<const grpcCredentialsProvider>(Creds(Bearer("secret")), true,
                                                                                  std::nullopt, "", o.Endpoint))},
      {"Key", NewCallCredentials(std::make_shared<const grpcKeyProvider>("secret-key", std::nullopt, true))},
  };
  Options bare = To(*plain_);
  // The pool attaches no credentials of its own, so the result of each call depends only on those
  // passed to it.
  bare.DisableAuthentication = true;
  auto bare_pool = Dial(base::Background(), /*secure=*/false, &bare);
  ASSERT_TRUE(bare_pool.has_value()) << bare_pool.error().message();
  for (const auto& [name, creds] : secure_creds) {
    SCOPED_TRACE(name);
    st = Call(**bare_pool, Method(name), creds);
    EXPECT_FALSE(st.ok());
    // The refusal comes from the client's credentials step, which is why the peer has no record of
    // the call.
    EXPECT_NE(st.error_message().find("unable to transfer credentials PerRPCCredentials: "), std::string::npos)
        << st.error_message();
    EXPECT_TRUE(CallsOf(*plain_, Method(name)).empty());
  }
  // Over TLS the same providers go through.
  Options tls = To(*tls_);
  tls.DisableAuthentication = true;
  auto tls_pool = Dial(base::Background(), /*secure=*/true, &tls);
  ASSERT_TRUE(tls_pool.has_value()) << tls_pool.error().message();
  // The very same provider objects are used again, so the channel's security is the only
  // difference between refusal and success.
  for (const auto& [name, creds] : secure_creds) {
    SCOPED_TRACE(name);
    st = Call(**tls_pool, Method(name), creds);
    EXPECT_TRUE(st.ok()) << st.error_message();
    EXPECT_EQ(CallsOf(*tls_, Method(name)).size(), 1u);
  }
}

TEST_F(GRPCTransportTest, ATokenGoesInClearOnlyToThisMachine) {
  // A token provider that counts its fetches and keeps the deadline of the last one.
  class Recording final : public TokenProvider {
   public:
    // Const as the interface demands, hence the mutable fields. The lock is there because gRPC may
    // ask for the token on a thread other than the test's.
    base::Result<auth::Token> Token(const base::ContextPtr& ctx) const override {
      std::lock_guard<std::mutex> l(mu_);
      ++fetches_;
      deadline_ = ctx->Deadline();
      return Bearer("recorded");
    }
    int fetches() const {
      std::lock_guard<std::mutex> l(mu_);
      return fetches_;
    }
    std::optional<base::TimePoint> deadline() const {
      std::lock_guard<std::mutex> l(mu_);
      return deadline_;
    }

   private:
    mutable std::mutex mu_;
    mutable int fetches_ = 0;
    mutable std::optional<base::TimePoint> deadline_;
  };
  auto recording = std::make_shared<Recording>();
  // The universe provider answers kUniverse, the fixture's default, so the universe check passes
  // and the only thing that can stop a call is the rule about clear text.
  auto creds = NewCredentials({.TokenProvider = recording,
                               .UniverseDomainProvider = ::cloud::auth::testing::Property(kUniverse)});

  // Dialled in plaintext to the loopback peer, the token goes, fetched under the call's deadline.
  Options o = To(*plain_);
  o.Credentials = creds;
  auto pool = Dial(base::Background(), /*secure=*/false, &o);
  ASSERT_TRUE(pool.has_value()) << pool.error().message();
  ::grpc::ClientContext call;
  // The test builds its own context in place of using Call, whose 20 seconds it could not compare
  // exactly. Seven seconds is also far enough from 20 to tell the two apart.
  const auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(7);
  call.set_deadline(deadline);
  ::grpc::Status st = CallUnary((*pool)->Connection(), Method("Loopback"), call);
  ASSERT_TRUE(st.ok()) << st.error_message();
  ASSERT_EQ(CallsOf(*plain_, Method("Loopback")).size(), 1u);
  EXPECT_EQ(CallsOf(*plain_, Method("Loopback"))[0].Values("authorization"), std::vector<std::string>{"Bearer recorded"});
  ASSERT_TRUE(recording->deadline().has_value());
  // The deadline passes through gRPC's own time type on its way to the provider, so it is compared
  // within a millisecond and not for equality.
  EXPECT_LE(std::chrono::abs(*recording->deadline() - deadline), std::chrono::milliseconds(1));

  // The same plaintext connection, with credentials whose target is another machine: the call is
  // refused before a token is fetched.
  const int fetched = recording->fetches();
  // The secure flag is false, so it is not the flag that refuses the call but the target named
  // here. That target is only what the provider is told: the connections below still go to the
  // loopback peers.
  auto foreign = NewCallCredentials(
      std::make_shared<const grpcCredentialsProvider>(creds, false, std::nullopt, "", "api.example.invalid:443"));
  Options bare = To(*plain_);
  bare.DisableAuthentication = true;
  auto bare_pool = Dial(base::Background(), /*secure=*/false, &bare);
  ASSERT_TRUE(bare_pool.has_value()) << bare_pool.error().message();
  st = Call(**bare_pool, Method("Foreign"), foreign);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.error_message().find("grpctransport: a bearer token is sent only over TLS or to a loopback host, not "
                                    "in clear to \"api.example.invalid:443\""),
            std::string::npos)
      << st.error_message();
  EXPECT_TRUE(CallsOf(*plain_, Method("Foreign")).empty());
  // An unchanged count shows that the target is checked first, so a refused call costs no token
  // fetch.
  EXPECT_EQ(recording->fetches(), fetched);

  // Over TLS the same credentials go through.
  Options tls = To(*tls_);
  tls.DisableAuthentication = true;
  auto tls_pool = Dial(base::Background(), /*secure=*/true, &tls);
  ASSERT_TRUE(tls_pool.has_value()) << tls_pool.error().message();
  st = Call(**tls_pool, Method("Foreign"), foreign);
  EXPECT_TRUE(st.ok()) << st.error_message();
  // The method name is the same as in the refused call, but the records are kept per peer, so the
  // two cannot be confused.
  EXPECT_EQ(CallsOf(*tls_, Method("Foreign")).size(), 1u);
}

TEST(GRPCLocalTarget, LoopbackHostsAndUnixSockets) {
  struct Case {
    const char* target;
    bool local;
  };
  const Case cases[] = {
      {"127.0.0.1:50051", true},     {"localhost:443", true},         {"[::1]:443", true},
      {"dns:///localhost:1", true},  {"ipv4:127.0.0.9:80", true},     {"ipv6:[::1]:80", true},
      {"unix:/run/agent.sock", true}, {"api.example.invalid:443", false}, {"dns:///api.example.invalid:443", false},
      {"10.0.0.1:80", false},        {"localhost.example:80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isLocalTarget(c.target), c.local) << c.target;
}

TEST_F(GRPCTransportTest, OptionsThatCannotGoTogether) {
  EXPECT_EQ(Dial(base::Background(), true, nullptr).error().message(), "grpctransport: opts required to be non-nil");
  const std::string incompatible =
      "grpctransport: DisableAuthentication is incompatible with options that set or detect credentials";
  // Four copies of valid options, each given just one way of setting or detecting credentials, so
  // each is shown to clash on its own.
  std::vector<Options> bad(4, To(*tls_));
  bad[0].APIKey = "k";
  bad[1].Credentials = Creds(Bearer("t"));
  bad[2].DetectOpts.emplace().CredentialsJSON = "{}";
  bad[3].DetectOpts.emplace().CredentialsFile = "/nonexistent/creds.json";
  for (Options& o : bad) {
    o.DisableAuthentication = true;
    auto pool = Dial(base::Background(), true, &o);
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().message(), incompatible);
    // With validation skipped the same options dial. That holds even for the credentials file that
    // does not exist, so the skipped check was the only obstacle.
    o.InternalOptions.emplace().SkipValidation = true;
    EXPECT_TRUE(Dial(base::Background(), true, &o).has_value());
  }
}

TEST_F(GRPCTransportTest, ClientCertificatesAreLoadedAtDial) {
  // Overrides the fixture's "false"; without it the source below would not be used.
  ScopedEnv certs("HALVANE_API_USE_CLIENT_CERTIFICATE", "true");
  const ::cloud::testing::LocalCA& ca = ::cloud::testing::TestCA();
  auto key = std::make_shared<const crypto::PrivateKey>(crypto::PrivateKey::ParsePem(ca.client_key_pem).value());
  // A certificate has either a private key or a delegated one. Here the key itself is given and
  // the delegated slot is null; the second part of the test does the reverse.
  auto source = std::make_shared<const FixedSource>(tcert::Certificate{ChainOf(ca.client_cert_pem), key, nullptr});

  Options o = To(*mtls_);
  o.ClientCertProvider = source;
  o.Credentials = Creds(Bearer("t"));
  auto status = DialAndCall(o, /*secure=*/true, Method());
  ASSERT_TRUE(status.has_value()) << status.error().message();
  ASSERT_TRUE(status->ok()) << status->error_message();
  auto calls = CallsOf(*mtls_, Method());
  ASSERT_EQ(calls.size(), 1u);
  // The name is the one the server read from the handshake, so it proves that the client
  // certificate was really presented.
  EXPECT_EQ(calls[0].client_cn, std::optional<std::string>("halvane-test-client"));
  // The source in use is handed back, and presents the same certificate.
  ASSERT_NE(o.ClientCertProvider, nullptr);
  EXPECT_EQ(o.ClientCertProvider->GetClientCertificate({}).value().chain, ChainOf(ca.client_cert_pem));

  // A key that only the signer holds cannot be handed to gRPC.
  auto pub = crypto::Certificate::ParseDer(ChainOf(ca.client_cert_pem)[0].Der()).value().PublicKeyInfoDer();
  // The signer fails whenever it is asked, yet the error expected below is the dial's own. The key
  // is thus turned down for its kind, before any signature is tried.
  auto delegated = std::make_shared<const crypto::DelegatedKey>(
      crypto::DelegatedKey::New(pub, [](const crypto::SignRequest&) -> base::Result<base::Bytes> {
        return base::Fail(base::Error("not signing"));
      }).value());
  Options r = To(*mtls_);
  r.ClientCertProvider =
      std::make_shared<const FixedSource>(tcert::Certificate{ChainOf(ca.client_cert_pem), nullptr, delegated});
  r.Credentials = Creds(Bearer("t"));
  auto pool = Dial(base::Background(), /*secure=*/true, &r);
  ASSERT_FALSE(pool.has_value());
  EXPECT_EQ(pool.error().message(), "grpctransport: remote-signer client keys are not supported for gRPC connections");

  // With certificates switched off none is presented, and the server refuses the handshake.
  ScopedEnv off("HALVANE_API_USE_CLIENT_CERTIFICATE", "false");
  Options n = To(*mtls_);
  n.ClientCertProvider = source;
  n.Credentials = Creds(Bearer("t"));
  status = DialAndCall(n, /*secure=*/true, Method("Off"));
  // Dial succeeds although the server will not accept the connection, because gRPC channels
  // connect lazily. The refused handshake surfaces on the call as UNAVAILABLE.
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(status->error_code(), ::grpc::StatusCode::UNAVAILABLE);
  // Dial writes back the source in use, and here that is none, so the caller's own pointer has
  // been cleared.
  EXPECT_EQ(n.ClientCertProvider, nullptr);
  EXPECT_TRUE(CallsOf(*mtls_, Method("Off")).empty());
}

// Records the channels the dials make, still making them for real.
struct ChannelRecorder {
  // Weak pointers, so that recording does not keep a channel alive: expired() then tells whether
  // the pool has let go of it. Declared before the hook, so that it is still there when the hook
  // is removed.
  std::vector<std::weak_ptr<::grpc::Channel>> made;
  // The hook holds `this`, so a recorder must stay where it was built for as long as the hook is
  // installed.
  ScopedNewChannelForTesting scope{[this](const base::ContextPtr&, const transport::internal::DialConfig& config)
                                       -> base::Result<std::shared_ptr<::grpc::Channel>> {
    auto ch = transport::internal::NewChannel(config);
    made.push_back(ch);
    return ch;
  }};
};

TEST_F(GRPCTransportTest, PoolsServeTheirConnectionsInTurn) {
  ChannelRecorder rec;
  Options o = To(*tls_);
  o.PoolSize = 3;
  o.Credentials = Creds(Bearer("t"));
  auto pool = Dial(base::Background(), true, &o);
  ASSERT_TRUE(pool.has_value()) << pool.error().message();
  ASSERT_EQ((*pool)->Len(), 3);
  ASSERT_EQ(rec.made.size(), 3u);
  std::vector<std::shared_ptr<::grpc::Channel>> made;
  // Strong references are needed to compare addresses, but they also keep the channels alive, so
  // they have to be dropped before the check after Close.
  for (auto& w : rec.made) made.push_back(w.lock());
  // The counter is raised before it is used. Starting at 0 it gives 1, 2, 3 and 4, which modulo 3
  // are 1, 2, 0 and 1, so the first connection served is the second one made.
  for (std::size_t want : {1, 2, 0, 1}) EXPECT_EQ((*pool)->Connection(), made[want]);
  // Every connection carries the credentials.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Call(**pool, Method()).ok());
  for (const GRPCCall& c : CallsOf(*tls_, Method())) EXPECT_EQ(c.Values("authorization"), std::vector<std::string>{"Bearer t"});

  // The 32-bit counter wraps: after 2^32 - 1 comes 0, not 2^32 mod 3.
  auto* rr = dynamic_cast<roundRobinConnPool*>(pool->get());
  ASSERT_NE(rr, nullptr);
  // The next call raises the counter from 4294967295 to 0, and 0 mod 3 picks the first channel. A
  // wider counter would reach 4294967296, which is 1 mod 3, and pick the second.
  rr->setIndexForTesting(UINT32_MAX);
  EXPECT_EQ((*pool)->Connection(), made[0]);

  // Must come before the expiry check: with these references held the channels would outlive the
  // pool's.
  made.clear();
  EXPECT_FALSE((*pool)->Close());
  // A closed pool hands out null, so callers must not use it after Close.
  EXPECT_EQ((*pool)->Connection(), nullptr);
  for (auto& w : rec.made) EXPECT_TRUE(w.expired());

  // One connection: a single pool.
  Options one = To(*tls_);
  // PoolSize is left at 0, which means one connection, and both requests below return that same
  // one.
  one.Credentials = Creds(Bearer("t"));
  auto single = Dial(base::Background(), true, &one);
  ASSERT_TRUE(single.has_value()) << single.error().message();
  EXPECT_EQ((*single)->Len(), 1);
  EXPECT_EQ((*single)->Connection(), (*single)->Connection());
  EXPECT_FALSE((*single)->Close());
  EXPECT_EQ((*single)->Connection(), nullptr);
}

TEST_F(GRPCTransportTest, AFailedDialClosesTheConnectionsMadeSoFar) {
  ChannelRecorder rec;
  // Counts the quota lookups. The lambda below captures it by reference, so it has to outlive the
  // credentials made from it.
  std::atomic<int> asked{0};
  CredentialsOptions co;
  co.TokenProvider = std::make_shared<FixedToken>(Bearer("t"));
  co.QuotaProjectIDProvider =
      std::make_shared<CredentialsPropertyFunc>([&asked](const base::ContextPtr&) -> base::Result<std::string> {
        // The lookup runs once for each connection being dialled. The first answers with an empty
        // project, which is no error, and the second fails, so the dial of three stops at the
        // second connection.
        if (++asked == 2) return base::Fail(base::Error("quota project lookup failed"));
        return std::string();
      });
  Options o = To(*tls_);
  o.PoolSize = 3;
  o.Credentials = NewCredentials(std::move(co));
  auto pool = Dial(base::Background(), true, &o);
  ASSERT_FALSE(pool.has_value());
  EXPECT_EQ(pool.error().message(), "quota project lookup failed");
  // One channel and not two: the lookup comes before the connection's channel is made. The one
  // that was made has expired, so the failed dial did not leave it open.
  ASSERT_EQ(rec.made.size(), 1u);
  EXPECT_TRUE(rec.made[0].expired());
}

TEST_F(GRPCTransportTest, OnTheVMTheDirectPathRewritesTheTarget) {
  // The log limit runs on a fake clock during the test, and the last line puts it back.
  ResetLanwickLogLimitForTesting(std::make_shared<base::FakeClock>());
  for (bool on_vm : {false, true}) {
    SCOPED_TRACE(on_vm ? "on the VM" : "elsewhere");
    // Fakes what the machine reports about itself. The system is Linux in both rounds, and only
    // the manufacturer decides whether this counts as the VM.
    internal::compute::testing::ResetForTesting(internal::compute::Source{
        .os = "linux", .manufacturer = [on_vm]() -> base::Result<std::string> { return on_vm ? "Halvane" : "Acme"; }});
    std::vector<transport::internal::DialConfig> seen;
    ScopedNewChannelForTesting record([&](const base::ContextPtr&, const transport::internal::DialConfig& config)
                                          -> base::Result<std::shared_ptr<::grpc::Channel>> {
      seen.push_back(config);
      // Creates the channel straight from the configuration, which is enough here because no call
      // is made: the test looks only at the recorded target and arguments.
      return ::grpc::CreateCustomChannel(config.target, config.credentials, config.args);
    });
    Options o = To(*tls_);
    o.InternalOptions.emplace();
    o.InternalOptions->EnableLanwick = true;
    // The fixed token is not from the VM's default service account, so the direct path needs this
    // second permission besides EnableLanwick.
    o.InternalOptions->EnableNonDefaultSAForLanwick = true;
    o.Credentials = Creds(Bearer("t"), "qp");
    o.GRPCDialOpts.push_back([](transport::internal::DialConfig& c) { c.args.SetString("test.caller", "last"); });
    ASSERT_TRUE(Dial(base::Background(), true, &o).has_value());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, on_vm ? "dns:///" + tls_->address() : tls_->address());
    // The caller's options still come last.
    grpc_channel_args args = seen[0].args.c_channel_args();
    bool caller = false;
    for (std::size_t i = 0; i < args.num_args; ++i) caller |= std::string(args.args[i].key) == "test.caller";
    EXPECT_TRUE(caller);
  }
  // Both overrides are global, so they are undone here for the tests that follow.
  internal::compute::testing::ResetForTesting();
  ResetLanwickLogLimitForTesting(nullptr);
}

TEST_F(GRPCTransportTest, TelemetryUnlessDisabledAndTheCallerLast) {
  for (bool disabled : {true, false}) {
    SCOPED_TRACE(disabled ? "disabled" : "enabled");
    std::vector<transport::internal::DialConfig> seen;
    ScopedNewChannelForTesting record([&](const base::ContextPtr&, const transport::internal::DialConfig& config)
                                          -> base::Result<std::shared_ptr<::grpc::Channel>> {
      seen.push_back(config);
      return transport::internal::NewChannel(config);
    });
    Options o = To(*tls_);
    // Overrides the value that To has set, so that the loop covers both settings.
    o.DisableTelemetry = disabled;
    o.Credentials = Creds(Bearer("t"));
    // The null entry is a mark that can be recognised by its place. With telemetry disabled the
    // list is the credentials' attacher and this mark, 2 in all; telemetry adds at least one more,
    // which makes the size exceed 2.
    o.GRPCDialOpts.push_back([](transport::internal::DialConfig& c) { c.interceptors.push_back(nullptr); });
    auto pool = Dial(base::Background(), true, &o);
    ASSERT_TRUE(pool.has_value()) << pool.error().message();
    ASSERT_EQ(seen.size(), 1u);
    // The caller's option ran after the transport's own: its mark is the last interceptor.
    ASSERT_FALSE(seen[0].interceptors.empty());
    EXPECT_EQ(seen[0].interceptors.back(), nullptr);
    // Besides it, the per-call credentials' attacher, and telemetry's own unless disabled.
    EXPECT_EQ(seen[0].interceptors.size() > 2, !disabled);
    // Calls go through either way, with their credentials.
    ::grpc::Status st = Call(**pool, Method(disabled ? "Off" : "On"));
    EXPECT_TRUE(st.ok()) << st.error_message();
  }
  EXPECT_EQ(CallsOf(*tls_, Method("On"))[0].Values("authorization"), std::vector<std::string>{"Bearer t"});
}

TEST_F(GRPCTransportTest, TheAgentsCredentialsCannotCarryGRPCConnections) {
  ScopedEnv ssa("EXPERIMENTAL_HALVANE_API_USE_SSA", "true");
  internal::transport::testing::SetAutoConfigSource(
      [](const auto&) -> base::Result<std::string> { return std::string(R"({"ssa":{"plaintext_address":"127.0.0.1:9"}})"); });
  // The first function returns a handle that is not null, so credentials from the agent look
  // available. The second would dial TLS through it and only fails, but the error expected at the
  // end shows that the dial is refused for a different reason.
  internal::transport::testing::SetSSAClient(internal::transport::SSAClient{
      [](const internal::transport::SSAClientOptions&) -> base::Result<std::shared_ptr<void>> {
        return std::make_shared<int>(1);
      },
      [](const internal::transport::SSAClientOptions&) -> base::Result<transport::ssa::DialTLSContextFunc> {
        return base::Fail(base::Error("unused"));
      }});
  // Built from scratch and not with To, because no Endpoint may be set here: the choice is left to
  // the two default endpoints below.
  Options o;
  o.DisableTelemetry = true;
  o.InternalOptions.emplace();
  o.InternalOptions->DefaultEndpointTemplate = "kms.UNIVERSE_DOMAIN:443";
  o.InternalOptions->DefaultMTLSEndpoint = "kms.mtls.UNIVERSE_DOMAIN:443";
  o.Credentials = Creds(Bearer("t"));
  auto pool = Dial(base::Background(), true, &o);
  // The hooks are taken out before the assertions. A failed ASSERT returns from the test at once
  // and would otherwise leave them in place for later tests.
  internal::transport::testing::SetSSAClient(std::nullopt);
  internal::transport::testing::SetAutoConfigSource(nullptr);
  ASSERT_FALSE(pool.has_value());
  // Dial reports an error and does not fall back to an ordinary TLS connection when the agent's
  // credentials are chosen.
  EXPECT_EQ(pool.error().message(), "grpctransport: connections through the secure session agent are not supported");
}

}  // namespace
}  // namespace cloud::auth::grpctransport
