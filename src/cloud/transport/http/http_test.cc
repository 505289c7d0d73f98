/*
 * Exercises NewClient and its layers against real local peers: an echo server, scripted loopback
 * servers, an OpenSSL server, an HTTP/2 server and a stand-alone agent. Most tests build a client
 * from options, send requests and judge by what the peer recorded or answered, not by the client's
 * inner state. Settings without a public option are set through Edit. Environment variables,
 * transport defaults and metadata hooks are process-wide, so scoped objects hold the changes and
 * must outlive the calls that depend on them.
 */
#include "cloud/transport/http/http.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/testutil/temp_dir.h"
#include "cloud/auth/credentials.h"
#include "cloud/auth/metadata/internal/hooks.h"
#include "cloud/auth/metadata/metadata.h"
#include "cloud/auth/metadata/testing/testing.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/platform/http/body.h"
#include "cloud/platform/oauth2/halvane/halvane.h"
#include "cloud/platform/oauth2/oauth2.h"
#include "cloud/testing/kit.h"
#include "cloud/transport/http/layers.h"
#include "cloud/transport/internal/cert/cert.h"
#include "cloud/transport/internal/testing/settings_testing.h"
#include "cloud/transport/internal/transport_defaults.h"
#include "cloud/transport/internal/mtls_config.h"
#include "cloud/transport/option/internaloption/internaloption.h"
#include "cloud/transport/ssa/testing/python_agent.h"

namespace cloud::transport::http {
namespace {

namespace phttp = platform::http;
namespace oauth2 = platform::oauth2;
using cloud::testing::LoggedRequest;
using cloud::testing::ScopedEnv;
using internal::DialSettings;
using internal::testing::CleanEnv;
using internal::testing::Edit;
using Opts = std::vector<option::ClientOptionPtr>;

// Both names are canonicalised, so the spelling on the wire does not matter. The marker text keeps
// a missing header apart from one sent empty, and the first match wins if a header is repeated.
std::string Header(const LoggedRequest& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (phttp::CanonicalHeaderKey(k) == phttp::CanonicalHeaderKey(name)) return v;
  }
  return "<absent>";
}

// Sends one GET of `url` (with the caller's own User-Agent when given) and reads the answer.
base::Result<std::string> Get(const phttp::Client& client, const std::string& url, const std::string& ua = "") {
  base::Result<phttp::Request> req = phttp::NewRequest(base::Background(), "GET", url);
  if (!req) return base::Fail(req.error());
  if (!ua.empty()) req->header.Set("User-Agent", ua);
  base::Result<phttp::Response> resp = client.Do(*req);
  if (!resp) return base::Fail(resp.error());
  // The body is read before it is closed, and a read error is returned only after the close, so
  // neither outcome leaves the response open.
  base::Result<std::string> body = phttp::ReadAll(*resp->body);
  (void)resp->body->Close();
  return body;
}

// The echo server logs every request as it came on the wire.
class RequestLayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = cloud::testing::PythonServer::Start("echo_server.py");
    ASSERT_TRUE(s) << s.error().message();
    echo_ = std::move(*s);
  }
  std::vector<option::ClientOptionPtr> Options(std::function<void(DialSettings&)> edit) {
    // The edit comes after the endpoint, so a test may override it; options pushed later are
    // applied after both.
    return {option::WithEndpoint(echo_->URL("/api/")), Edit(std::move(edit))};
  }

  // Declared ahead of the server, so the environment is in place before SetUp starts it and is
  // given back only after the server is gone.
  CleanEnv env_;
  std::unique_ptr<cloud::testing::PythonServer> echo_;
};

TEST_F(RequestLayersTest, TokenUserAgentQuotaAndReason) {
  auto opts = Options([](DialSettings& s) {
    s.TokenSource = oauth2::StaticTokenSource(oauth2::Token{.AccessToken = "tok-1"});
    s.QuotaProject = "quota-p";
    s.RequestReason = "audit 7";
  });
  opts.push_back(option::WithUserAgent("halvane-client/1.0"));
  auto c = NewClient(base::Background(), opts);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->endpoint, echo_->URL("/api/"));
  // The request brings its own User-Agent so that the option has something to replace; the first
  // log entry must show the option's value.
  ASSERT_TRUE(Get(*c->client, echo_->URL("/api/x"), "caller/9"));

  // Without a User-Agent option the caller's own stays.
  auto plain = NewClient(base::Background(), Options([](DialSettings& s) {
                           s.TokenSource = oauth2::StaticTokenSource(oauth2::Token{.AccessToken = "tok-2"});
                         }));
  ASSERT_TRUE(plain) << plain.error().message();
  ASSERT_TRUE(Get(*plain->client, echo_->URL("/api/y"), "caller/9"));

  const auto log = echo_->Log();
  // The requests run one after the other, so log[0] belongs to the first client and log[1] to the
  // second. The size is asserted first because the checks below index the log.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(Header(log[0], "Authorization"), "Bearer tok-1");
  EXPECT_EQ(Header(log[0], "User-Agent"), "halvane-client/1.0");
  EXPECT_EQ(Header(log[0], "X-Hlvn-User-Project"), "quota-p");
  EXPECT_EQ(Header(log[0], "X-Hlvn-Request-Reason"), "audit 7");
  EXPECT_EQ(Header(log[1], "Authorization"), "Bearer tok-2");
  EXPECT_EQ(Header(log[1], "User-Agent"), "caller/9");
  EXPECT_EQ(Header(log[1], "X-Hlvn-User-Project"), "<absent>");
  EXPECT_EQ(Header(log[1], "X-Hlvn-Request-Reason"), "<absent>");
}

TEST_F(RequestLayersTest, WithoutAuthenticationSendsNoTokenAndNoQuotaProject) {
  // This would supply a quota project if one were looked up. Its absence from the request shows
  // that the lookup is skipped along with the credentials.
  ScopedEnv quota("HALVANE_CLOUD_QUOTA_PROJECT", "env-quota");
  // Discovery would find these credentials; they must not be asked for.
  ScopedEnv file("HALVANE_APPLICATION_CREDENTIALS", "/nonexistent/creds.json");
  auto opts = Options([](DialSettings& s) { s.RequestReason = "r"; });
  opts.push_back(option::WithoutAuthentication());
  auto c = NewClient(base::Background(), opts);
  ASSERT_TRUE(c) << c.error().message();
  ASSERT_TRUE(Get(*c->client, echo_->URL("/api/x")));
  const auto log = echo_->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(Header(log[0], "Authorization"), "<absent>");
  EXPECT_EQ(Header(log[0], "X-Hlvn-User-Project"), "<absent>");
  EXPECT_EQ(Header(log[0], "X-Hlvn-Request-Reason"), "r");
}

TEST_F(RequestLayersTest, APIKeyReplacesOnlyTheKeyOfACopy) {
  ScopedEnv quota("HALVANE_CLOUD_QUOTA_PROJECT", "env-quota");
  // The "&" in the key is deliberate: unescaped, it would end the parameter after "k" and start
  // another named "1".
  auto c = NewClient(base::Background(), Options([](DialSettings& s) { s.APIKey = "k&1"; }));
  ASSERT_TRUE(c) << c.error().message();
  auto req = phttp::NewRequest(base::Background(), "GET", echo_->URL("/api/x?alt=json&key=older"));
  ASSERT_TRUE(req);
  auto resp = c->client->Do(*req);
  ASSERT_TRUE(resp) << resp.error().message();
  (void)resp->body->Close();
  EXPECT_EQ(req->url.raw_query, "alt=json&key=older") << "the caller's request is unchanged";
  const auto log = echo_->Log();
  ASSERT_EQ(log.size(), 1u);
  // The "alt" parameter survives, the older key is gone, and the new one arrives with its "&" as
  // "%26".
  EXPECT_EQ(log[0].target, "/api/x?alt=json&key=k%261");
  EXPECT_EQ(Header(log[0], "Authorization"), "<absent>");
  // With a key there are no credentials to name a project, so the value comes from the
  // environment.
  EXPECT_EQ(Header(log[0], "X-Hlvn-User-Project"), "env-quota");
}

TEST(LayersTest, ParameterTransportNeedsABase) {
  // The null base is reported as an error by RoundTrip; the constructor accepts it.
  parameterTransport t("ua", "", "", nullptr);
  auto req = phttp::NewRequest(base::Background(), "GET", "http://127.0.0.1:1/");
  ASSERT_TRUE(req);
  auto resp = t.RoundTrip(*req);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().message(), "transport: no Transport specified");
}

TEST(LayersTest, TheAgentsDialFunctionCarriesEachRequest) {
  cloud::testing::LoopbackServer server;
  std::vector<std::string> dialed;
  bool send = false;
  // The lambda holds `send` and `dialed` by reference, so one transport first meets a refusing
  // agent and then a working one, and both must outlive the transport's use.
  auto transport = defaultBaseTransport(nullptr, [&](const base::ContextPtr&, const std::string& network,
                                                     const std::string& address, ssa::DialDriver& driver) -> base::Error {
    dialed.push_back(network + " " + address);
    if (!send) return base::Error("agent unavailable");
    // Only Attempt makes a connection. The inner callback returns an empty Error, which stands for
    // success, and leaves the TLS context untouched.
    return driver.Attempt([](const std::string&, ssl_ctx_st*) { return base::Error(); }).err;
  });
  auto refused = transport->RoundTrip(phttp::NewRequest(base::Background(), "GET", server.URL("/")).value());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "agent unavailable");
  // A refused dial must not fall back to a direct connection, so the server has seen nothing yet.
  EXPECT_TRUE(server.Requests().empty());

  send = true;
  auto answered = transport->RoundTrip(phttp::NewRequest(base::Background(), "GET", server.URL("/x")).value());
  ASSERT_TRUE(answered) << answered.error().message();
  std::ignore = answered->body->Close();
  EXPECT_EQ(server.Requests().size(), 1u);
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  // Two entries with the same target show that the failed dial was recorded too, and that the
  // second request dialled again instead of reusing the earlier error.
  EXPECT_EQ(dialed, (std::vector<std::string>{"tcp " + address, "tcp " + address}));
}

TEST(NewClientTest, TheAgentSetsUpTheConnectionToTheMutualTLSEndpoint) {
  CleanEnv env;
  ScopedEnv agent_switch("EXPERIMENTAL_HALVANE_API_USE_SSA", "true");
  // The flag makes OpenSSL's test server demand a client certificate, so a handshake without one
  // cannot complete.
  auto sserver = cloud::testing::StartSServer({"-Verify", "1"});
  ASSERT_TRUE(sserver) << sserver.error().message();
  auto issued = cloud::testing::IssueTestCertificate("EC", "agent-held-newclient");
  // The certificate and key go to the agent alone. Nothing in the client options below mentions
  // them, so a completed handshake must have gone through the agent.
  auto agent = ssa::testing::PythonAgent::Start({{"client_chain", {issued.cert_pem}}, {"key_file", issued.key}});
  ASSERT_TRUE(agent) << agent.error().message();
  const std::string answer = R"({"ssa": {"plaintext_address": ")" + (*agent)->address() + R"("}})";
  // Replaces the configuration fetch with a fixed answer naming the agent's address. `answer` is
  // captured by reference and is declared first, so it outlives this object.
  internal::ScopedMTLSConfigFetch fetch(
      [&answer](const base::ContextPtr&, std::string_view) -> base::Result<std::string> { return answer; });

  auto c = NewClient(base::Background(), Opts{option::WithoutAuthentication(), Edit([&](DialSettings& s) {
                                                // Nothing is expected to listen at the default
                                                // endpoint, so choosing it by mistake would fail the
                                                // request instead of passing unnoticed.
                                                s.DefaultEndpoint = "https://127.0.0.1:1/";
                                                s.DefaultMTLSEndpoint = sserver->URL("/");
                                              })});
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->endpoint, sserver->URL("/"));
  auto resp = c->client->Do(phttp::NewRequest(base::Background(), "GET", c->endpoint).value());
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status_code, 200);
  auto page = phttp::ReadAll(*resp->body);
  std::ignore = resp->body->Close();
  ASSERT_TRUE(page) << page.error().message();
  // The server's page describes the certificate it was shown, and the name is the one issued above
  // for the agent.
  EXPECT_NE(page->find("agent-held-newclient"), std::string::npos) << *page;
}

TEST(NewClientTest, SettingsErrorsAndACallersClient) {
  CleanEnv env;
  auto given = std::make_shared<const phttp::Client>(std::make_shared<phttp::Transport>());
  auto same = NewClient(base::Background(), Opts{option::WithHTTPClient(given), option::WithEndpoint("https://e.example/")});
  ASSERT_TRUE(same) << same.error().message();
  // Compares pointers: the caller must get the very same client object, not an equal or wrapped
  // one.
  EXPECT_EQ(same->client, given);
  EXPECT_EQ(same->endpoint, "https://e.example/");

  // Validation runs before the given client would be returned, so the conflicting setting fails
  // the call although the client itself is usable.
  auto quota = NewClient(base::Background(),
                         Opts{option::WithHTTPClient(given), Edit([](DialSettings& s) { s.QuotaProject = "q"; })});
  ASSERT_FALSE(quota);
  EXPECT_EQ(quota.error().message(), "WithHTTPClient is incompatible with QuotaProject");

  static char object;
  auto conn = NewClient(base::Background(), Opts{Edit([](DialSettings& s) {
                          // The aliasing constructor over an empty owner makes a non-null pointer
                          // that owns nothing. NewClient only tests it for null, and no deleter
                          // will ever run on the address of `object`.
                          s.GRPCConn = std::shared_ptr<::grpc::Channel>(std::shared_ptr<void>(),
                                                                      reinterpret_cast<::grpc::Channel*>(&object));
                        })});
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message(), "unsupported gRPC connection specified");
}

// No credentials anywhere: no variable, no well-known file, not on a VM (the metadata probe
// looks at closed loopback ports only).
TEST(NewClientTest, NoCredentialsGivesTheDiscoverysOwnError) {
  CleanEnv env;
  base::testutil::TempDir dir("nocreds");
  // Both variables that can lead to a per-user credentials file point into the empty directory, so
  // a developer's own login cannot make the test pass or fail.
  ScopedEnv appdata("APPDATA", dir.Path("appdata"));
  ScopedEnv home("HOME", dir.Path("home"));
  ScopedEnv metadata_host(std::string(auth::metadata::kMetadataHostEnv).c_str(), std::nullopt);
  deployment::Values values = deployment::Get();
  values.metadata_probe_address = "127.0.0.2:" + std::to_string(cloud::testing::ClosedPort());
  values.metadata_dns_name = "localhost";
  // Puts the edited values in force until the end of the test. It has to exist before discovery
  // runs, or the probe would use the usual address.
  deployment::testing::ScopedValues redirect(values);
  auth::metadata::internal::Hooks hooks = auth::metadata::internal::PlatformHooks();
  hooks.system_info_hint = [] { return false; };
  auth::metadata::testing::ScopedHooks scoped_hooks(std::move(hooks));
  auth::metadata::testing::ResetForTesting();

  // Discovery is run directly to obtain the expected message. Comparing against it, rather than a
  // fixed text, checks that NewClient returns the error unchanged without tying the test to its
  // wording.
  auto discovery = oauth2::halvane::FindDefaultCredentials(base::Background(), {});
  ASSERT_FALSE(discovery);
  auto c = NewClient(base::Background(), Opts{option::WithEndpoint("https://e.example/")});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), discovery.error().message());
  auth::metadata::testing::ResetForTesting();
}

TEST(NewClientTest, AnAuthorizedUserRefreshesOnceForManyRequests) {
  CleanEnv env;
  cloud::testing::LoopbackServer token;
  // The token is valid for 3600 seconds, far longer than the loop takes, so expiry gives no reason
  // for a second refresh.
  token.Script({{.headers = {{"Content-Type", "application/json"}},
                 .body = R"({"access_token":"user-token","token_type":"Bearer","expires_in":3600})"}});
  cloud::testing::LoopbackServer api;
  api.Script({{.body = "ok"}});
  base::testutil::TempDir dir("user");
  const std::string path = dir.Path("user.json");
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before NewClient reads it.
  std::ofstream(path) << nlohmann::json{{"type", "authorized_user"},
                                        {"client_id", "cid"},
                                        {"client_secret", "csecret"},
                                        {"refresh_token", "rtoken"},
                                        {"quota_project_id", "user-quota"},
                                        {"token_uri", token.URL("/token")}}
                             .dump();
  auto c = NewClient(base::Background(),
                     Opts{option::WithEndpoint(api.URL("/")), Edit([&](DialSettings& s) { s.CredentialsFile = path; })});
  ASSERT_TRUE(c) << c.error().message();
  for (int i = 0; i < 100; ++i) {
    auto body = Get(*c->client, api.URL("/r"));
    ASSERT_TRUE(body) << body.error().message();
  }
  const auto refreshes = token.Requests();
  // One hundred calls share a single refresh, which holds only if the token is kept between
  // requests rather than fetched by each.
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_NE(refreshes[0].body.find("grant_type=refresh_token"), std::string::npos) << refreshes[0].body;
  EXPECT_NE(refreshes[0].body.find("refresh_token=rtoken"), std::string::npos) << refreshes[0].body;
  const auto calls = api.Requests();
  ASSERT_EQ(calls.size(), 100u);
  // The last call is the telling one: token and quota project are still attached after 99 earlier
  // requests.
  EXPECT_EQ(calls[99].header.Get("Authorization"), "Bearer user-token");
  EXPECT_EQ(calls[99].header.Get("X-Hlvn-User-Project"), "user-quota");
  // The test server ends a connection after five requests; the client reuses each until then.
  EXPECT_LE(api.Connections(), 20u);
}

// Options for a direct connection that trusts the given root. Which root a test passes decides
// whether the server's certificate is accepted.
phttp::TransportOptions Trusting(const std::string& ca_pem) {
  phttp::TransportOptions o{.proxy = nullptr};
  o.root_cas_pem = ca_pem;
  return o;
}

// The established TCP connections whose remote end is 127.0.0.1:`port` (the clients' ends).
int EstablishedTo(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  // The first line of the table is its column heading and is dropped.
  std::getline(tcp, line);
  char want[32];
  // The kernel prints the loopback address as a little-endian hex word and the port as four
  // upper-case digits, so port 8080 is looked for as "0100007F:1F90".
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  int n = 0;
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // State 01 is ESTABLISHED. Matching the remote column counts only the clients' ends; the
    // server's end of each connection has this address in the local column.
    if (remote == want && state == "01") ++n;
  }
  return n;
}

TEST(NewClientTest, HTTP2WithNghttpd) {
  CleanEnv env;
  base::testutil::TempDir docroot("h2");
  std::ofstream(docroot.Path("object.txt")) << "over h2";
  auto peer = cloud::testing::StartNghttpd(docroot.path().string());
  ASSERT_TRUE(peer) << peer.error().message();
  // Has to be in place before NewClient, so that the client's base transport is built with the
  // test root.
  internal::ScopedTransportDefaults defaults(Trusting(cloud::testing::TestCA().ca_pem));
  auto c = NewClient(base::Background(), Opts{option::WithEndpoint(peer->URL("/")), option::WithoutAuthentication()});
  ASSERT_TRUE(c) << c.error().message();
  for (int i = 0; i < 3; ++i) {
    auto resp = c->client->Get(base::Background(), peer->URL("/object.txt"));
    ASSERT_TRUE(resp) << resp.error().message();
    // The protocol is checked on each answer, as a fallback to HTTP/1.1 could still deliver the
    // same body.
    EXPECT_EQ(resp->proto, "HTTP/2.0");
    // Reading the body to its end and closing it finishes one request before the next starts, so
    // there is no reason to open a second connection.
    EXPECT_EQ(phttp::ReadAll(*resp->body).value(), "over h2");
    (void)resp->body->Close();
  }
  EXPECT_EQ(EstablishedTo(peer->port), 1) << "the requests share one connection";
}

TEST(NewClientTest, AClientCertificateSourceReachesTheServerAndVerificationStays) {
  CleanEnv env;
  // Opts in to client certificates; the source set in the options below is meant to be used only
  // with this switch on.
  ScopedEnv use_cert("HALVANE_API_USE_CLIENT_CERTIFICATE", "true");
  auto peer = cloud::testing::StartSServer({"-Verify", "1"});
  ASSERT_TRUE(peer) << peer.error().message();
  // The same options serve both halves of the test, so the trusted root is the only thing that
  // differs between them.
  const std::vector<option::ClientOptionPtr> opts = {
      option::WithEndpoint(peer->URL("/")), option::WithoutAuthentication(),
      Edit([](DialSettings& s) { s.ClientCertSource = std::make_shared<const internal::testing::TestClientCertSource>(); })};
  {
    // The inner scope undoes this override before the other root is installed below.
    internal::ScopedTransportDefaults defaults(Trusting(cloud::testing::TestCA().ca_pem));
    auto c = NewClient(base::Background(), opts);
    ASSERT_TRUE(c) << c.error().message();
    auto page = Get(*c->client, peer->URL("/"));
    ASSERT_TRUE(page) << page.error().message();
    // The server prints the subject it received, which shows that the certificate reached it and
    // not merely that the handshake passed.
    EXPECT_NE(page->find("CN=halvane-test-client"), std::string::npos) << *page;
  }
  internal::ScopedTransportDefaults defaults(Trusting(cloud::testing::TestCA().other_ca_pem));
  auto c = NewClient(base::Background(), opts);
  // Building the client still succeeds, because the server's certificate is only examined once a
  // request connects.
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_FALSE(Get(*c->client, peer->URL("/"))) << "a server of an unknown CA is refused";
}

TEST(NewAuthTest, TheSwitchSelectsTheCredentialLibrarysTransport) {
  CleanEnv env;
  // Sends NewClient down the credentials library's route, which returns before any of the layers
  // in this directory are built.
  ScopedEnv enable("HALVANE_API_GO_EXPERIMENTAL_ENABLE_NEW_AUTH_LIB", "true");
  cloud::testing::LoopbackServer server;
  server.Script({{.body = "ok"}});
  auto c = NewClient(base::Background(), Opts{option::WithEndpoint(server.URL("/")), option::WithoutAuthentication()});
  ASSERT_TRUE(c) << c.error().message();
  auto resp = c->client->Get(base::Background(), server.URL("/v1/x"));
  ASSERT_TRUE(resp) << resp.error().message();
  (void)resp->body->Close();
  ASSERT_EQ(server.Requests().size(), 1u);
  // The new route has to honour WithoutAuthentication as well, through DisableAuthentication in
  // the translated options.
  EXPECT_TRUE(server.Requests()[0].header.Get("Authorization").empty());
}

// Calls newAuthOptions directly and sends nothing. Competing settings are given different values,
// so each expectation shows which of them wins; the settings are then changed and translated again
// to see the other outcome.
TEST(NewAuthTest, OptionsTranslation) {
  CleanEnv env;
  DialSettings ds;
  ds.QuotaProject = "q";
  ds.RequestReason = "r";
  ds.UserAgent = "ua/1";
  ds.TelemetryDisabled = true;
  ds.NoAuth = true;
  ds.Endpoint = "https://given.example/";
  ds.APIKey = "key";
  ds.ClientCertSource = std::make_shared<const internal::testing::TestClientCertSource>();
  ds.UniverseDomain = "u.example";
  ds.Scopes = {"s1"};
  ds.DefaultScopes = {"d1"};
  ds.Audiences = {"aud1", "aud2"};
  ds.CredentialsFile = "plain.json";
  // Both files are set but only the plain JSON, so one translation shows the typed file winning
  // and the JSON falling back.
  ds.AuthCredentialsFile = "typed.json";
  ds.CredentialsJSON = "{\"plain\":1}";
  ds.EnableJwtWithScope = true;
  ds.DefaultAudience = "https://default-aud.example/";
  ds.DefaultEndpoint = "https://default.example/";
  ds.DefaultMTLSEndpoint = "https://default.mtls.example/";
  ds.SkipValidation = false;
  ds.TelemetryAttributes = {{"k", "v"}};
  ds.TokenSource = oauth2::StaticTokenSource(oauth2::Token{.AccessToken = "ts-token"});

  auth::httptransport::Options o = newAuthOptions(ds);
  ASSERT_TRUE(o.Headers);
  EXPECT_EQ(o.Headers->Get("X-Hlvn-User-Project"), "q");
  EXPECT_EQ(o.Headers->Get("X-Hlvn-Request-Reason"), "r");
  EXPECT_EQ(o.Headers->Get("User-Agent"), "ua/1");
  // Exactly the three headers above, so no further setting has leaked into the headers.
  EXPECT_EQ(o.Headers->size(), 3u);
  EXPECT_TRUE(o.DisableTelemetry);
  EXPECT_TRUE(o.DisableAuthentication);
  EXPECT_EQ(o.Endpoint, "https://given.example/");
  EXPECT_EQ(o.APIKey, "key");
  EXPECT_EQ(o.ClientCertProvider, ds.ClientCertSource);
  EXPECT_EQ(o.BaseTransport, nullptr);
  EXPECT_EQ(o.UniverseDomain, "u.example");
  ASSERT_TRUE(o.DetectOpts);
  EXPECT_EQ(o.DetectOpts->Scopes, std::vector<std::string>{"s1"}) << "the scopes, not the defaults";
  EXPECT_EQ(o.DetectOpts->Audience, "aud1");
  EXPECT_EQ(o.DetectOpts->CredentialsFile, "typed.json");
  EXPECT_EQ(o.DetectOpts->CredentialsJSON, "{\"plain\":1}");
  ASSERT_TRUE(o.InternalOptions);
  EXPECT_TRUE(o.InternalOptions->EnableJWTWithScope);
  EXPECT_EQ(o.InternalOptions->DefaultAudience, "https://default-aud.example/");
  EXPECT_EQ(o.InternalOptions->DefaultEndpointTemplate, "https://default.example/");
  EXPECT_EQ(o.InternalOptions->DefaultMTLSEndpoint, "https://default.mtls.example/");
  EXPECT_EQ(o.InternalOptions->DefaultScopes, std::vector<std::string>{"d1"});
  EXPECT_FALSE(o.InternalOptions->SkipValidation);
  EXPECT_FALSE(o.InternalOptions->SkipUniverseDomainValidation);
  EXPECT_EQ(o.InternalOptions->TelemetryAttributes, (std::map<std::string, std::string>{{"k", "v"}}));

  // A token source becomes credentials of the library, with the option's quota project.
  ASSERT_TRUE(o.Credentials);
  EXPECT_EQ(o.Credentials->Token(base::Background()).value().Value, "ts-token");
  EXPECT_EQ(o.Credentials->QuotaProjectID(base::Background()).value(), "q");

  // Credentials a client library resolved come first, and skip validation.
  auto internal = std::make_shared<const oauth2::Credentials>(oauth2::Credentials{
      .ProjectID = "ip", .TokenSource = oauth2::StaticTokenSource(oauth2::Token{.AccessToken = "internal"})});
  // ds.TokenSource is still set, so getting the token "internal" below proves precedence and not
  // merely that something was found.
  ds.InternalCredentials = internal;
  ds.DefaultEndpointTemplate = "https://tmpl.UNIVERSE_DOMAIN/";
  // With the typed file gone, the plain one set at the start has to surface.
  ds.AuthCredentialsFile.clear();
  o = newAuthOptions(ds);
  EXPECT_EQ(o.Credentials->Token(base::Background()).value().Value, "internal");
  EXPECT_EQ(o.Credentials->ProjectID(base::Background()).value(), "ip");
  EXPECT_TRUE(o.InternalOptions->SkipValidation);
  // The template now wins over DefaultEndpoint and is passed on with its placeholder unexpanded.
  EXPECT_EQ(o.InternalOptions->DefaultEndpointTemplate, "https://tmpl.UNIVERSE_DOMAIN/");
  EXPECT_EQ(o.DetectOpts->CredentialsFile, "plain.json");

  // Nothing given: no credentials, so that the transport detects them; empty values add no
  // header.
  DialSettings empty;
  o = newAuthOptions(empty);
  EXPECT_EQ(o.Credentials, nullptr);
  // The header set is present even when nothing was added, since newAuthOptions always assigns it.
  ASSERT_TRUE(o.Headers);
  EXPECT_TRUE(o.Headers->empty());
}

}  // namespace
}  // namespace cloud::transport::http
