// The authenticated HTTP client against a real HTTP server on loopback: the header, key and
// token layers, the quota-project rules, validation of the options, the universe-domain check,
// and the detection options it derives.
#include "cloud/auth/httptransport/httptransport.h"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cloud/auth/credentials.h"
#include "cloud/auth/internal/cert/testing/testing.h"
#include "cloud/auth/internal/transport/testing/testing.h"
#include "cloud/auth/testing/creds.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/platform/http/transport.h"
#include "cloud/platform/url/url.h"
#include "crypto/keys.h"
#include "crypto/pem.h"
#include "crypto/x509.h"
#include "cloud/testing/external_peers.h"
#include "cloud/testing/local_ca.h"
#include "cloud/testing/loopback_server.h"
#include "cloud/testing/scoped_env.h"

namespace cloud::auth::httptransport {
namespace {

using ::cloud::testing::LoopbackServer;
using ::cloud::testing::ScopedEnv;

using ::cloud::auth::testing::Creds;
using ::cloud::auth::testing::kUniverse;

// Pins the deployment values and environment variables that steer the client, so that results do
// not depend on the machine. The members are set up before the constructor body runs and undone
// after the destructor body, so both resets of the default certificate provider happen under the
// pinned environment.
class AuthHTTPTransportTest : public ::testing::Test {
 protected:
  AuthHTTPTransportTest() {
    internal::cert::testing::ResetDefaultProvider();
    // One scripted answer is enough for tests that send several requests; TokenAndQuotaProject
    // sends four.
    server_.Script({{.body = "ok"}});
  }
  ~AuthHTTPTransportTest() override { internal::cert::testing::ResetDefaultProvider(); }

  // Options sending straight to the loopback server.
  Options Base() {
    Options o;
    // With a base transport given, NewClient does not build its own, and the certificate choice
    // has no effect on the connections.
    o.BaseTransport = std::make_shared<platform::http::Transport>();
    o.DisableTelemetry = true;
    return o;
  }

  // Sends one GET of `path_and_query` through a client of `o`.
  base::Result<platform::http::Response> Send(Options& o, const std::string& path_and_query = "/v1/x") {
    // Takes the options by reference because NewClient writes into them, which some tests look at
    // after sending.
    auto client = NewClient(base::Background(), &o);
    if (!client) return base::Fail(client.error());
    return (*client)->Get(base::Background(), server_.URL(path_and_query));
  }

  deployment::testing::ScopedValues values_{[] {
    deployment::Values v = deployment::Get();
    // The default domain equals the one the test credentials report, so a client that names no
    // universe domain passes the check.
    v.default_universe_domain = kUniverse;
    return v;
  }()};
  // Certificates are off unless a test turns them on with a ScopedEnv of its own.
  ScopedEnv cert_{"HALVANE_API_USE_CLIENT_CERTIFICATE", "false"};
  ScopedEnv quota_{"HALVANE_CLOUD_QUOTA_PROJECT", std::nullopt};
  ScopedEnv universe_{"HALVANE_CLOUD_UNIVERSE_DOMAIN", std::nullopt};
  LoopbackServer server_;
};

// Covers what the token layer and the header layer put on the wire together. In the last case
// headers->Get finds "q-caller", so newTransport skips the credentials' "q-creds".
TEST_F(AuthHTTPTransportTest, TokenAndQuotaProject) {
  struct Case {
    const char* name;
    std::string type, quota;
    std::optional<std::string> caller_header;
    std::string want_auth, want_quota;
  };
  const std::vector<Case> cases = {
      {"empty type goes as Bearer", "", "", {}, "Bearer tok", ""},
      {"other type kept", "MAC", "", {}, "MAC tok", ""},
      {"credentials' quota project", "", "q-creds", {}, "Bearer tok", "q-creds"},
      {"caller's header wins", "", "q-creds", "q-caller", "Bearer tok", "q-caller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New options for each case: NewClient writes the quota project into Headers, and a later
    // client would take the leftover value for the caller's own.
    Options o = Base();
    o.Credentials = Creds({.Value = "tok", .Type = c.type}, c.quota);
    platform::http::Header h;
    h.Set("X-Fixed", "v");
    // Written in lower case on purpose to differ from the spelling the client looks up; header
    // names match regardless of case.
    if (c.caller_header) h.Set("x-hlvn-user-project", *c.caller_header);
    o.Headers = h;
    auto resp = Send(o);
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    (void)resp->body->Close();
    const auto got = server_.Requests().back();
    EXPECT_EQ(got.header.Get("Authorization"), c.want_auth);
    EXPECT_EQ(got.header.Get("X-Hlvn-User-Project"), c.want_quota);
    EXPECT_EQ(got.header.Get("X-Fixed"), "v");
  }
}

// Every request goes through a client whose transport sends non-loopback traffic to a proxy on
// loopback: the proxy is where a token sent in clear would be read.
TEST_F(AuthHTTPTransportTest, BearerTokenOnlyOverTLSOrToLoopback) {
  LoopbackServer proxy;
  proxy.Script({{.body = "proxied"}});
  // Stands for the https case. Its certificate is accepted because the transport below is given
  // the test CA as a root.
  LoopbackServer tls({.tls = true});
  tls.Script({{.body = "ok"}});
  struct Case {
    const char* name;
    bool api_key;
    std::string url;
    std::string error;  // empty: sent
  };
  // Names under .invalid are reserved and do not resolve, so a request to this host can get an
  // answer only through the proxy.
  const std::string foreign = "http://api.example.invalid/v1/things";
  // The first and last cases share one URL and differ in the kind of authentication: the token is
  // refused, while the API key is sent.
  const std::vector<Case> cases = {
      {"plain http elsewhere", false, foreign,
       "httptransport: a bearer token is sent only over https or to a loopback host, not in clear to "
       "\"api.example.invalid\""},
      {"plain http to 127.0.0.1", false, server_.URL("/v1/x"), ""},
      {"plain http to localhost", false, "http://localhost:" + std::to_string(server_.port()) + "/v1/x", ""},
      {"https", false, "https://127.0.0.1:" + std::to_string(tls.port()) + "/v1/x", ""},
      {"an API key goes as it did", true, foreign, ""},
  };
  // Counts token look-ups over all cases, so each case compares with the value it started from.
  std::atomic<int> fetches = 0;
  class CountingToken final : public TokenProvider {
   public:
    // A local class cannot use the local variables of the test, so the counter is passed in by
    // reference. That also lets the const Token method increment it.
    explicit CountingToken(std::atomic<int>& n) : n_(n) {}
    base::Result<auth::Token> Token(const base::ContextPtr&) const override {
      ++n_;
      return auth::Token{.Value = "tok", .Type = "Bearer"};
    }

   private:
    std::atomic<int>& n_;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::http::TransportOptions t;
    // Set for both schemes, yet the loopback cases have to reach their servers directly; the
    // proxy's total at the end confirms that they did.
    t.proxy = platform::http::ProxyFromConfig({.http_proxy = proxy.URL(), .https_proxy = proxy.URL()});
    t.root_cas_pem = cloud::testing::TestCA().ca_pem;
    Options o = Base();
    o.BaseTransport = std::make_shared<platform::http::Transport>(std::move(t));
    if (c.api_key) {
      o.APIKey = "k";
    } else {
      // Built by hand so that look-ups can be counted. The universe domain has to be the fixture's
      // default, or the cases meant to be sent would fail the later domain check.
      o.Credentials = NewCredentials({.TokenProvider = std::make_shared<CountingToken>(fetches),
                                      .UniverseDomainProvider = cloud::auth::testing::Property(kUniverse)});
    }
    auto client = NewClient(base::Background(), &o);
    ASSERT_TRUE(client.has_value()) << client.error().message();
    // Taken after NewClient, so that only what the request itself causes is measured.
    const int fetched_before = fetches;
    const std::size_t proxied_before = proxy.Requests().size();
    auto resp = (*client)->Get(base::Background(), c.url);
    if (!c.error.empty()) {
      ASSERT_FALSE(resp.has_value());
      EXPECT_EQ(resp.error().message(), c.error);
      EXPECT_EQ(proxy.Requests().size(), proxied_before);
      // Fails if the URL check in authTransport is moved behind the token look-up, even though the
      // request would still be refused.
      EXPECT_EQ(fetches, fetched_before);
      continue;
    }
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    (void)resp->body->Close();
    if (c.api_key) {
      ASSERT_EQ(proxy.Requests().size(), proxied_before + 1);
      // The key travels in the query, so the proxied request must have no Authorization header.
      EXPECT_TRUE(proxy.Requests().back().header.Get("Authorization").empty());
      continue;
    }
    // Each server keeps its own list of requests, so the scheme decides where to look.
    const auto got = c.url.starts_with("https") ? tls.Requests().back() : server_.Requests().back();
    EXPECT_EQ(got.header.Get("Authorization"), "Bearer tok");
  }
  // Nothing but the API key's request reached the proxy.
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST_F(AuthHTTPTransportTest, APIKeyAndQuotaProject) {
  {
    // Replaces the cleared variable of the fixture until the end of this block. It stays set for
    // the second client, whose header has to win over it.
    ScopedEnv quota("HALVANE_CLOUD_QUOTA_PROJECT", "q-env");
    Options o = Base();
    o.APIKey = "secret-key";
    // The query already has a key and two other parameters: the old key must go and the others
    // must stay.
    auto resp = Send(o, "/v1/x?b=2&key=old&a=1");
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    (void)resp->body->Close();
    const auto got = server_.Requests().back();
    // The target is path and query together, so the part after the question mark is cut out.
    // Comparing parsed values keeps the test independent of the parameter order that Encode
    // chooses.
    auto query = platform::url::ParseQuery(got.target.substr(got.target.find('?') + 1));
    ASSERT_TRUE(query.has_value());
    EXPECT_EQ(query->Get("a"), "1");
    EXPECT_EQ(query->Get("b"), "2");
    // Get alone would not reveal a second value under the same name, so the count is checked as
    // well.
    ASSERT_EQ(query->map().at("key").size(), 1u);
    EXPECT_EQ(query->Get("key"), "secret-key");
    EXPECT_EQ(got.header.Get("X-Hlvn-User-Project"), "q-env");
    EXPECT_TRUE(got.header.Get("Authorization").empty());

    // A caller's header is set again to itself, even with the environment's.
    Options with_header = Base();
    with_header.APIKey = "secret-key";
    platform::http::Header h;
    h.Set("X-hlvn-user-project", "q-caller");
    with_header.Headers = h;
    auto again = Send(with_header);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    (void)again->body->Close();
    EXPECT_EQ(server_.Requests().back().header.Get("X-Hlvn-User-Project"), "q-caller");
    // The options are checked as well as the wire, because newTransport writes the quota project
    // back into the caller's headers.
    EXPECT_EQ(with_header.Headers->Get("X-Hlvn-User-Project"), "q-caller");
  }
}

TEST_F(AuthHTTPTransportTest, OptionsValidation) {
  EXPECT_EQ(NewClient(base::Background(), nullptr).error().message(), "httptransport: opts required to be non-nil");
  const std::string incompatible =
      "httptransport: DisableAuthentication is incompatible with options that set or detect credentials";
  // One entry for each condition in detectsCredentials. The "{}" and the missing file are never
  // read, since NewClient refuses the combination before it detects anything.
  std::vector<std::function<void(Options&)>> conflicting = {
      [](Options& o) { o.APIKey = "k"; },
      [](Options& o) { o.Credentials = Creds({.Value = "tok"}); },
      [](Options& o) { o.DetectOpts = credentials::DetectOptions{.CredentialsJSON = "{}"}; },
      [](Options& o) { o.DetectOpts = credentials::DetectOptions{.CredentialsFile = "/nonexistent"}; },
  };
  for (const auto& set : conflicting) {
    Options o = Base();
    o.DisableAuthentication = true;
    set(o);
    auto client = NewClient(base::Background(), &o);
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().message(), incompatible);
  }
  // With SkipValidation the credentials are ignored and nothing is refused.
  Options o = Base();
  o.DisableAuthentication = true;
  o.Credentials = Creds({.Value = "tok"});
  // Lifts the refusal alone; newTransport then returns before it reaches the credentials, which is
  // why no Authorization header is sent.
  o.InternalOptions = InternalOptions{.SkipValidation = true};
  auto resp = Send(o);
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  (void)resp->body->Close();
  EXPECT_TRUE(server_.Requests().back().header.Get("Authorization").empty());
}

TEST_F(AuthHTTPTransportTest, UniverseDomainCheck) {
  // A mismatch sends nothing.
  Options o = Base();
  // Differs from the domain the credentials report, so authTransport fails after it has the token
  // and before it calls the next transport.
  o.UniverseDomain = "other.example.test";
  o.Credentials = Creds({.Value = "tok"});
  auto resp = Send(o);
  ASSERT_FALSE(resp.has_value());
  // Compares the fixed part of the message, leaving out the domains it names.
  EXPECT_NE(resp.error().message().find("does not match the universe domain found in the credentials"),
            std::string::npos)
      << resp.error().message();
  EXPECT_TRUE(server_.Requests().empty());

  // The environment's universe domain is the client's when the options name none.
  {
    // Shows that the environment outranks the deployment's default: the same credentials pass the
    // check in other tests, where the variable is cleared.
    ScopedEnv env("HALVANE_CLOUD_UNIVERSE_DOMAIN", "env.example.test");
    Options from_env = Base();
    from_env.Credentials = Creds({.Value = "tok"});
    EXPECT_FALSE(Send(from_env).has_value());
    EXPECT_TRUE(server_.Requests().empty());
  }

  // A metadata-server token skips the check; so does the internal switch.
  auto metadata = std::make_shared<TokenMetadata>();
  (*metadata)["auth.halvane.tokenSource"] = std::string("compute-metadata");
  // The domain is wrong here too, so the request can succeed only if the check is skipped because
  // of the token's metadata.
  Options mds = Base();
  mds.UniverseDomain = "other.example.test";
  mds.Credentials = Creds({.Value = "tok", .Metadata = metadata});
  auto sent = Send(mds);
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  (void)sent->body->Close();
  Options skip = Base();
  skip.UniverseDomain = "other.example.test";
  skip.Credentials = Creds({.Value = "tok"});
  skip.InternalOptions = InternalOptions{.SkipUniverseDomainValidation = true};
  auto skipped = Send(skip);
  ASSERT_TRUE(skipped.has_value()) << skipped.error().message();
  (void)skipped->body->Close();
  // Two requests in all, from the metadata token and from the switch; the two refused ones left
  // nothing behind.
  EXPECT_EQ(server_.Requests().size(), 2u);
}

// Needed as a non-null source only. The test using it builds clients but sends nothing, so the
// empty certificate is never presented.
class NoCertificate final : public ::cloud::transport::internal::cert::Source {
 public:
  base::Result<::cloud::transport::internal::cert::Certificate> GetClientCertificate(
      const ::cloud::transport::internal::cert::CertificateRequestInfo&) const override {
    return ::cloud::transport::internal::cert::Certificate{};
  }
};

TEST_F(AuthHTTPTransportTest, SelectedCertificateSourceWrittenBack) {
  // Certificates off: the caller's source is dropped from the options; on: it stays, also with
  // a base transport of the caller's.
  for (const char* enabled : {"false", "true"}) {
    SCOPED_TRACE(enabled);
    ScopedEnv cert("HALVANE_API_USE_CLIENT_CERTIFICATE", enabled);
    Options o = Base();
    o.Credentials = Creds({.Value = "tok"});
    o.ClientCertProvider = std::make_shared<const NoCertificate>();
    // Building the client is enough, since the source is written back in NewClient and not when a
    // request is sent.
    ASSERT_TRUE(NewClient(base::Background(), &o).has_value());
    EXPECT_EQ(static_cast<bool>(o.ClientCertProvider), std::string(enabled) == "true");
  }
}

// The local CA's client certificate, counting how often it is asked for.
class TestClientCertificate final : public ::cloud::transport::internal::cert::Source {
 public:
  base::Result<::cloud::transport::internal::cert::Certificate> GetClientCertificate(
      const ::cloud::transport::internal::cert::CertificateRequestInfo&) const override {
    ++asked;
    const auto& ca = ::cloud::testing::TestCA();
    ::cloud::transport::internal::cert::Certificate c;
    // The test CA is given as PEM, while ParseDer wants the decoded bytes of a single block, so
    // the first block is unpacked first.
    c.chain.push_back(crypto::Certificate::ParseDer(crypto::FirstPemBlock(ca.client_cert_pem).value().der).value());
    c.key = std::make_shared<const crypto::PrivateKey>(crypto::PrivateKey::ParsePem(ca.client_key_pem).value());
    return c;
  }
  // Mutable because GetClientCertificate is const. The test reads it to learn whether a connection
  // asked for the certificate at all.
  mutable std::atomic<int> asked{0};
};

// Against openssl s_server, which refuses a handshake without a client certificate: the client's
// own connections present the selected source's certificate; with a base transport of the
// caller's they present none, while the detection options still carry the selected source.
TEST_F(AuthHTTPTransportTest, ClientCertificateAgainstSServer) {
  // The first client builds its own transport, so the test has no TransportOptions to put a root
  // into. The test CA has to come from the deployment values instead.
  deployment::testing::ScopedValues trust([] {
    deployment::Values v = deployment::Get();
    v.root_cas_pem = ::cloud::testing::TestCA().ca_pem;
    return v;
  }());
  ScopedEnv cert("HALVANE_API_USE_CLIENT_CERTIFICATE", "true");
  // With a capital V, openssl s_server insists on a client certificate; the 1 is the verification
  // depth.
  auto peer = ::cloud::testing::StartSServer({"-Verify", "1"});
  ASSERT_TRUE(peer.has_value()) << peer.error().message();
  auto source = std::make_shared<TestClientCertificate>();

  Options own;
  own.DisableTelemetry = true;
  // Leaves tokens out of this test, so nothing but the TLS handshake can fail.
  own.DisableAuthentication = true;
  own.ClientCertProvider = source;
  auto client = NewClient(base::Background(), &own);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  auto resp = (*client)->Get(base::Background(), peer->URL("/"));
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  auto page = platform::http::ReadAll(*resp->body);
  (void)resp->body->Close();
  ASSERT_TRUE(page.has_value());
  // The server's page describes the certificate it received, so the name shows that the source's
  // certificate went over the wire.
  EXPECT_NE(page->find("CN=halvane-test-client"), std::string::npos) << *page;
  // A lower bound, because the number of handshakes is not part of what is promised.
  EXPECT_GE(source->asked.load(), 1);

  const int asked_before = source->asked.load();
  Options given = own;
  // The copy holds what NewClient wrote into the options, so the original source is put back to
  // give the second client the same start.
  given.ClientCertProvider = source;
  given.BaseTransport = std::make_shared<platform::http::Transport>();
  auto with_base = NewClient(base::Background(), &given);
  ASSERT_TRUE(with_base.has_value()) << with_base.error().message();
  auto refused = (*with_base)->Get(base::Background(), peer->URL("/"));
  ASSERT_FALSE(refused.has_value()) << "the caller's base transport presented a certificate";
  EXPECT_NE(refused.error().message().find("certificate required"), std::string::npos) << refused.error().message();
  // The count has not moved, so the refusal comes from a connection that never asked the source,
  // not from a source that failed.
  EXPECT_EQ(source->asked.load(), asked_before);

  ASSERT_TRUE(given.ClientCertProvider);
  credentials::DetectOptions detect = resolveDetectOptions(given);
  // Detection has its own client, built around the selected source; the caller's base transport
  // plays no part in it.
  ASSERT_TRUE(detect.Client);
  auto token_side = detect.Client->Get(base::Background(), peer->URL("/"));
  ASSERT_TRUE(token_side.has_value()) << token_side.error().message();
  auto token_page = platform::http::ReadAll(*token_side->body);
  (void)token_side->body->Close();
  ASSERT_TRUE(token_page.has_value());
  EXPECT_NE(token_page->find("CN=halvane-test-client"), std::string::npos) << *token_page;
  EXPECT_GT(source->asked.load(), asked_before);
}

// Needs no fixture, as resolving the detection options sends nothing.
TEST(AuthHTTPResolveDetectOptions, DefaultsAndCallerRecord) {
  struct Case {
    const char* name;
    std::optional<credentials::DetectOptions> detect;
    InternalOptions internal;
    std::vector<std::string> want_scopes;
    std::string want_audience;
    bool want_jwt;
  };
  // An audience of the caller's keeps out both defaults and turns self-signed JWTs on. Without
  // one, the default scope "s1" is taken and shuts out "def-aud", which is used only when there
  // are no default scopes. In the last case the caller's scope "own" stays instead of "s1", and
  // the JWT comes from EnableJWTWithScope.
  const std::vector<Case> cases = {
      {"own audience wins over defaults", credentials::DetectOptions{.Audience = "aud"},
       {.DefaultAudience = "def-aud", .DefaultScopes = {"s1"}}, {}, "aud", true},
      {"default scopes, then no default audience", std::nullopt,
       {.DefaultAudience = "def-aud", .DefaultScopes = {"s1"}}, {"s1"}, "", false},
      {"default audience without default scopes", std::nullopt, {.DefaultAudience = "def-aud"}, {}, "def-aud", false},
      {"JWT with scopes asked for", credentials::DetectOptions{.Scopes = {"own"}},
       {.EnableJWTWithScope = true, .DefaultScopes = {"s1"}}, {"own"}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    o.DetectOpts = c.detect;
    o.InternalOptions = c.internal;
    // Kept for comparison, because resolveDetectOptions passes on a pointer to the caller's
    // DetectOpts and must not write through it.
    const Options before = o;
    credentials::DetectOptions d = resolveDetectOptions(o);
    EXPECT_EQ(d.Scopes, c.want_scopes);
    EXPECT_EQ(d.Audience, c.want_audience);
    // Self-signed JWTs are decided before the default audience is taken.
    EXPECT_EQ(d.UseSelfSignedJWT, c.want_jwt);
    // The options name no logger, so the resolved ones must have been given a default.
    EXPECT_TRUE(d.Logger);
    EXPECT_EQ(o.DetectOpts.has_value(), before.DetectOpts.has_value());
    if (o.DetectOpts) {
      EXPECT_EQ(o.DetectOpts->Scopes, before.DetectOpts->Scopes);
    }
  }
}

}  // namespace
}  // namespace cloud::auth::httptransport
