// The endpoint and transport-security choice: tables over the settings and the environment
// switches, and the gRPC credentials it makes against an in-process gRPC server that requires
// client certificates of the local CA.
#include "cloud/transport/internal/endpoint.h"

#include <gtest/gtest.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/testutil/temp_dir.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/platform/http/client.h"
#include "cloud/testing/local_ca.h"
#include "cloud/transport/internal/cert/testing/testing.h"
#include "cloud/transport/internal/mtls_config.h"
#include "cloud/transport/ssa/retry/retry.h"
#include "cloud/testing/scoped_env.h"
#include "crypto/pem.h"
#include "crypto/signature.h"

namespace cloud::transport::internal {
namespace {

using cloud::testing::TestCA;
using ::cloud::testing::ScopedEnv;
namespace retry = ::cloud::transport::ssa::retry;
namespace ssa = ::cloud::transport::ssa;

constexpr const char* kUniverse = "apis.example.test";
constexpr const char* kTemplate = "https://kms.UNIVERSE_DOMAIN/v1/";
constexpr const char* kMTLSEndpoint = "https://kms.mtls.apis.example.test/v1/";

// The deployment's universe domain, and every switch of the choice unset, for one test.
class Environment {
 public:
  // Declare it first in a test: switches the test sets afterwards then override the unset ones
  // here and are undone before them.
  Environment() : values_(WithUniverse()) {}

 private:
  static deployment::Values WithUniverse() {
    // Starts from the current values so that only the universe domain differs.
    deployment::Values v = deployment::Get();
    v.default_universe_domain = kUniverse;
    return v;
  }
  deployment::testing::ScopedValues values_;
  // Unset explicitly, so that variables in the shell that runs the tests cannot change a result.
  ScopedEnv cert_{"HALVANE_API_USE_CLIENT_CERTIFICATE", std::nullopt};
  ScopedEnv mode_{"HALVANE_API_USE_MTLS_ENDPOINT", std::nullopt};
  ScopedEnv old_mode_{"HALVANE_API_USE_MTLS", std::nullopt};
  ScopedEnv ssa_{"EXPERIMENTAL_HALVANE_API_USE_SSA", std::nullopt};
  ScopedEnv universe_{"HALVANE_CLOUD_UNIVERSE_DOMAIN", std::nullopt};
};

// A source that presents a fixed certificate: the local CA's client certificate and key.
class FixedSource final : public cert::Source {
 public:
  // Ignores the server's request and gives the same leaf certificate each time. The value() calls
  // assume that the local CA's PEM is well formed, since this source has no failure to report of
  // its own.
  base::Result<cert::Certificate> GetClientCertificate(const cert::CertificateRequestInfo&) const override {
    cert::Certificate c;
    c.chain.push_back(crypto::Certificate::ParseDer(crypto::FirstPemBlock(TestCA().client_cert_pem).value().der).value());
    c.key = std::make_shared<const crypto::PrivateKey>(crypto::PrivateKey::ParsePem(TestCA().client_key_pem).value());
    return c;
  }
};

// Sets up each attempt's TLS context and reports what that met; no request goes anywhere.
struct AgentProbe final : ssa::DialDriver {
  // Runs only the step that prepares the TLS context, which is where the agent is contacted, and
  // hands its error back as the attempt's outcome. The context is freed whether or not that step
  // succeeded.
  Outcome Attempt(ConfigureTLS configure) override {
    ++attempts;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    base::Error err = configure("kms.mtls.apis.example.test:443", ctx);
    SSL_CTX_free(ctx);
    return Outcome{err, true};
  }
  // The agent's options made by the choice have no fallback, so this one fails rather than let a
  // dial succeed through it.
  base::Error Fallback(const ssa::TLSDialer&, const std::string&) override { return base::Error("no fallback"); }
  int attempts = 0;
};

// Takes the waiting out of the retries, so that a dial which uses up its attempts ends at once.
class NoPause final : public retry::Backoff {
 public:
  base::Duration Pause() override { return base::Duration::zero(); }
};

// Endpoint and ClientCertSource stay empty, so the choice falls to the defaults and the switches.
// DefaultEndpoint equals the template resolved for kUniverse, which holds only while an
// Environment is alive.
DialSettings KMSSettings() {
  DialSettings s;
  s.DefaultEndpoint = "https://kms.apis.example.test/v1/";
  s.DefaultEndpointTemplate = kTemplate;
  s.DefaultMTLSEndpoint = kMTLSEndpoint;
  return s;
}

// Goes through the HTTP builder rather than getEndpoint, so the steps around it are covered too.
// Certificates are off in each row, which leaves the mTLS endpoint to mode "always" alone.
TEST(GetEndpoint, Table) {
  Environment env;
  // Empty strings leave a setting at its default: no endpoint of the application, no template, or
  // the deployment's own universe.
  struct Case {
    const char* name;
    std::string endpoint, default_endpoint, endpoint_template, universe;
    const char* mode;  // HALVANE_API_USE_MTLS_ENDPOINT, nullptr: unset
    std::string want;  // "error: ..." for a failure
  } cases[] = {
      {"the template", "", "https://default.example/", kTemplate, "", nullptr, "https://kms.apis.example.test/v1/"},
      {"no template", "", "https://default.example/", "", "", nullptr, "https://default.example/"},
      {"a URL", "http://127.0.0.1:8080/x", "", kTemplate, "", nullptr, "http://127.0.0.1:8080/x"},
      {"host and port", "127.0.0.1:8080", "", kTemplate, "", nullptr, "https://127.0.0.1:8080/v1/"},
      {"host and port over a port", "localhost:9", "", "https://kms.UNIVERSE_DOMAIN:443/v1/", "", nullptr,
       "https://localhost:9/v1/"},
      {"host over a schemeless default", "localhost:9", "", "kms.UNIVERSE_DOMAIN:443", "", nullptr, "localhost:9"},
      {"no default", "127.0.0.1:8080", "", "", "", nullptr, "127.0.0.1:8080"},
      {"two placeholders", "", "", "https://UNIVERSE_DOMAIN/UNIVERSE_DOMAIN/", "", nullptr,
       "https://apis.example.test/UNIVERSE_DOMAIN/"},
      {"another universe, auto", "", "", kTemplate, "other.example.test", nullptr, "https://kms.other.example.test/v1/"},
      {"another universe, always", "", "", kTemplate, "other.example.test", "always",
       "error: mTLS is not supported in any universe other than apis.example.test"},
      {"a broken default", "127.0.0.1:1", "", "https://kms.UNIVERSE_DOMAIN:port/", "", nullptr, "error: "},
  };
  for (const Case& c : cases) {
    // Lives for one iteration, so a row's mode does not leak into the next.
    ScopedEnv mode("HALVANE_API_USE_MTLS_ENDPOINT", c.mode ? std::optional<std::string>(c.mode) : std::nullopt);
    DialSettings s;
    s.Endpoint = c.endpoint;
    s.DefaultEndpoint = c.default_endpoint;
    s.DefaultEndpointTemplate = c.endpoint_template;
    // Set in each row, so an endpoint that is not the mTLS one was chosen and not merely the only
    // one there.
    s.DefaultMTLSEndpoint = kMTLSEndpoint;
    s.UniverseDomain = c.universe;
    auto got = GetHTTPTransportConfigAndEndpoint(s);
    // The prefix is 7 characters long and the rest is the start of the expected message. The bare
    // "error: " of the broken default therefore accepts any message, as the text comes from the
    // URL parser.
    if (c.want.starts_with("error: ")) {
      ASSERT_FALSE(got) << c.name << ": " << got->endpoint;
      EXPECT_TRUE(got.error().message().starts_with(c.want.substr(7))) << c.name << ": " << got.error().message();
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->endpoint, c.want) << c.name;
    // Environment leaves the certificate and agent switches unset, so neither may show up,
    // whatever the endpoint.
    EXPECT_EQ(got->client_cert_source, nullptr) << c.name;
    EXPECT_FALSE(got->dial_tls_context) << c.name;
  }
  // The universe error is recognisable, and the universe may come from the environment.
  ScopedEnv mode("HALVANE_API_USE_MTLS_ENDPOINT", "always");
  // KMSSettings leaves UniverseDomain empty, so the variable is what moves this choice out of the
  // default universe.
  ScopedEnv universe("HALVANE_CLOUD_UNIVERSE_DOMAIN", "other.example.test");
  // Asked through the gRPC builder this time: the refusal comes from the shared choice, before any
  // credentials are made.
  auto refused = GetGRPCTransportConfigAndEndpoint(KMSSettings());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(IsUniverseNotSupportedMTLS(refused.error()));
}

// The settings hold a source in each row, so whether it comes out depends on the certificate
// switch alone, and the endpoint on the mode together with that switch.
TEST(GetEndpoint, MTLSModeAndCertificateSwitch) {
  Environment env;
  const std::string plain = "https://kms.apis.example.test/v1/";
  struct Case {
    const char* mode;      // HALVANE_API_USE_MTLS_ENDPOINT
    const char* old_mode;  // HALVANE_API_USE_MTLS
    const char* use_cert;  // HALVANE_API_USE_CLIENT_CERTIFICATE
    bool want_source;
    std::string want;
  } cases[] = {
      {nullptr, nullptr, nullptr, false, plain},
      {"Always", nullptr, nullptr, false, kMTLSEndpoint},  // without a certificate too
      {"never", nullptr, "true", true, plain},              // not even with one
      {"", "always", nullptr, false, kMTLSEndpoint},         // the older variable
      {"auto", "always", nullptr, false, plain},             // only when the first is empty
      {nullptr, nullptr, "TRUE", true, kMTLSEndpoint},       // auto with a certificate
      {nullptr, nullptr, "1", false, plain},                 // "1" is no "true"
      {"AUTO", nullptr, "True", true, kMTLSEndpoint},
  };
  // Shared by the rows and never asked for a certificate here, since the HTTP builder only passes
  // the source on.
  auto source = std::make_shared<const FixedSource>();
  for (const Case& c : cases) {
    // Keeps unset (nullptr) apart from set but empty (""). The choice treats both as empty, and
    // the rows cover each.
    auto opt = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    ScopedEnv mode("HALVANE_API_USE_MTLS_ENDPOINT", opt(c.mode));
    ScopedEnv old_mode("HALVANE_API_USE_MTLS", opt(c.old_mode));
    ScopedEnv use_cert("HALVANE_API_USE_CLIENT_CERTIFICATE", opt(c.use_cert));
    DialSettings s = KMSSettings();
    s.ClientCertSource = source;
    auto got = GetHTTPTransportConfigAndEndpoint(s);
    // Spells out the three switches, as the rows have no names of their own.
    const std::string name = base::Sprintf("mode %q, old %q, cert %q", c.mode ? c.mode : "<unset>",
                                           c.old_mode ? c.old_mode : "<unset>", c.use_cert ? c.use_cert : "<unset>");
    ASSERT_TRUE(got) << name << ": " << got.error().message();
    EXPECT_EQ(got->endpoint, c.want) << name;
    // Checked apart from the endpoint: under "never" the source still comes out although the
    // ordinary endpoint is used.
    EXPECT_EQ(got->client_cert_source != nullptr, c.want_source) << name;
  }
}

// The settings name no source, so turning certificates on leads to cert::DefaultSource, which
// finds the broken file under HOME. Mode "never" cannot hide its error, because the source is
// settled before the endpoint.
TEST(GetEndpoint, ABrokenDefaultSourceFailsTheChoiceEvenWithoutMTLS) {
  Environment env;
  ScopedEnv use_cert("HALVANE_API_USE_CLIENT_CERTIFICATE", "true");
  ScopedEnv mode("HALVANE_API_USE_MTLS_ENDPOINT", "never");
  base::testutil::TempDir dir("endpoint_test");
  const std::filesystem::path& home = dir.path();
  std::filesystem::create_directories(home / ".sekvora");
  // The stream is a temporary, so the file is written and closed by the end of this statement,
  // before anything reads it.
  std::ofstream(home / ".sekvora" / "context_aware_metadata.json") << "{\"cert_provider_command\": []}";
  ScopedEnv home_env("HOME", home.string());
  // Makes the default source be looked up again under the new HOME, whatever was found before.
  cert::testing::ResetDefaultSource();
  auto got = GetHTTPTransportConfigAndEndpoint(KMSSettings());
  // Resets before the assertions, since a failing ASSERT leaves the test and the broken source
  // would stay behind for others in this process.
  cert::testing::ResetDefaultSource();
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("empty cert_provider_command"), std::string::npos) << got.error().message();
}

// The first row meets each condition for the agent; the later ones change one thing at a time, so
// a row that loses the agent names the condition responsible.
TEST(GetEndpoint, AgentConditions) {
  Environment env;
  ScopedEnv agent("EXPERIMENTAL_HALVANE_API_USE_SSA", "true");
  int queries = 0;
  // Captured by reference below and replaced near the end of the test. Of the two addresses the
  // plaintext one is expected in use, as the dial check shows.
  std::string answer = R"({"ssa": {"plaintext_address": "127.0.0.1:7", "mtls_address": "127.0.0.1:8"}})";
  ScopedMTLSConfigFetch fetch([&](const base::ContextPtr&, std::string_view path) -> base::Result<std::string> {
    // Checked inside the callback, so a query for another path fails the test even if its answer
    // would do.
    EXPECT_EQ(path, kMTLSConfigPath);
    ++queries;
    return answer;
  });
  const std::string plain = "https://kms.apis.example.test/v1/";
  using Edit = std::function<void(DialSettings&)>;
  struct Case {
    const char* name;
    const char* agent;  // EXPERIMENTAL_HALVANE_API_USE_SSA
    Edit edit;
    bool want_agent;
  } cases[] = {
      {"all conditions", "true", nullptr, true},
      {"switch in capitals", "TRUE", nullptr, true},
      {"switch 1", "1", nullptr, false},
      {"no mTLS endpoint", "true", [](DialSettings& s) { s.DefaultMTLSEndpoint.clear(); }, false},
      {"an endpoint", "true", [](DialSettings& s) { s.Endpoint = "https://kms.apis.example.test/v1/"; }, false},
      {"an HTTP client", "true",
       [](DialSettings& s) { s.HTTPClient = std::make_shared<const platform::http::Client>(platform::http::DefaultTransport()); },
       false},
      {"Lanwick", "true", [](DialSettings& s) { s.EnableLanwick = true; }, false},
      {"Lanwick xDS", "true", [](DialSettings& s) { s.EnableLanwickXds = true; }, false},
  };
  for (const Case& c : cases) {
    // Overrides the switch set at the top for this row only; the blocks after the loop see "true"
    // again.
    ScopedEnv agent_switch("EXPERIMENTAL_HALVANE_API_USE_SSA", c.agent);
    DialSettings s = KMSSettings();
    // A null edit leaves the settings as they are; calling an empty std::function would throw.
    if (c.edit) c.edit(s);
    auto http = GetHTTPTransportConfigAndEndpoint(s);
    ASSERT_TRUE(http) << c.name << ": " << http.error().message();
    // The dial function is the sign of the agent: the builder sets it only when an address was
    // found.
    EXPECT_EQ(static_cast<bool>(http->dial_tls_context), c.want_agent) << c.name;
    EXPECT_EQ(http->client_cert_source, nullptr) << c.name;
    if (c.want_agent) {
      // The mode is "auto" and there is no certificate, so only the agent can have led to the mTLS
      // endpoint.
      EXPECT_EQ(http->endpoint, kMTLSEndpoint) << c.name;
      // The agent's dial function, asking the agent at the plaintext address (nobody there).
      retry::ScopedRetryerConstructor no_pauses(
          [] { return std::make_unique<retry::SSARetryer>(std::make_unique<NoPause>()); });
      // Made anew for each row, so its count covers one dial.
      AgentProbe probe;
      base::Error dial = http->dial_tls_context(base::Background(), "tcp", "kms.mtls.apis.example.test:443", probe);
      // The address in the error shows that the one from the configuration answer reached the
      // agent's options.
      EXPECT_NE(dial.message().find("127.0.0.1:7"), std::string::npos) << dial.message();
      // Counts each call of Attempt, the first one included, so it also shows that the failing
      // agent was retried.
      EXPECT_EQ(probe.attempts, 6);
    }
    // The agent's gRPC credentials cannot be handed to this gRPC runtime: TLS to the ordinary
    // endpoint.
    auto grpc = GetGRPCTransportConfigAndEndpoint(s);
    ASSERT_TRUE(grpc) << c.name << ": " << grpc.error().message();
    EXPECT_NE(grpc->credentials, nullptr);
    // The row with an endpoint of its own is left out. In the others the ordinary endpoint is
    // expected even where HTTP took the agent, because the gRPC builder falls back to TLS.
    if (s.Endpoint.empty()) {
      EXPECT_EQ(grpc->endpoint, plain) << c.name;
    }
  }
  // One query answered every choice within its hour.
  EXPECT_EQ(queries, 1);

  {
    // A certificate source rules the agent out.
    ScopedEnv use_cert("HALVANE_API_USE_CLIENT_CERTIFICATE", "true");
    // The switch from the top of the test is still "true", so the certificate source is all that
    // differs from the first row.
    DialSettings s = KMSSettings();
    s.ClientCertSource = std::make_shared<const FixedSource>();
    auto http = GetHTTPTransportConfigAndEndpoint(s);
    ASSERT_TRUE(http) << http.error().message();
    EXPECT_FALSE(http->dial_tls_context);
    // The source must come out as well: the agent gives way to the certificate rather than both
    // being dropped.
    EXPECT_NE(http->client_cert_source, nullptr);
  }
  {
    // Outside the default universe the agent is refused.
    DialSettings s = KMSSettings();
    // Without a certificate "auto" chooses the ordinary endpoint, so getEndpoint has no objection.
    // The error comes from the agent's own universe check in getTransportConfig.
    s.UniverseDomain = "other.example.test";
    auto refused = GetHTTPTransportConfigAndEndpoint(s);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(IsUniverseNotSupportedMTLS(refused.error()));
  }
  {
    // An answer without an address leaves the ordinary road.
    answer = R"({"ssa": {}})";
    // Changing the answer alone would go unseen, since the loop showed that one query serves later
    // choices. Installing another fetch makes the new answer count.
    ScopedMTLSConfigFetch empty([&](const base::ContextPtr&, std::string_view) -> base::Result<std::string> { return answer; });
    auto http = GetHTTPTransportConfigAndEndpoint(KMSSettings());
    ASSERT_TRUE(http) << http.error().message();
    EXPECT_FALSE(http->dial_tls_context);
    // The plain endpoint shows that the mTLS one is taken only together with an address.
    EXPECT_EQ(http->endpoint, plain);
  }
}

// A gRPC server on 127.0.0.1 with the local CA's server certificate that answers every method
// with the request's bytes and records the common name of the client's certificate.
class EchoServer {
 public:
  // The flag decides the whole handshake: either a client certificate is demanded and verified
  // against the local CA, or none is requested.
  explicit EchoServer(bool require_client_certificate) {
    grpc::SslServerCredentialsOptions tls(require_client_certificate
                                              ? GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY
                                              : GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
    tls.pem_root_certs = TestCA().ca_pem;
    // The order is key first, then certificate. Both are paths here and have to be read, while
    // ca_pem above is already the text.
    tls.pem_key_cert_pairs.push_back({Slurp(TestCA().server_key), Slurp(TestCA().server_cert)});
    grpc::ServerBuilder builder;
    // Port 0 lets the system pick a free one. It is written to port_ by the time BuildAndStart
    // returns, so Address() is valid once the constructor is done.
    builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(tls), &port_);
    builder.RegisterCallbackGenericService(&service_);
    server_ = builder.BuildAndStart();
  }
  // Shutdown waits for calls in progress, so no reactor is still at work when the members go away.
  ~EchoServer() { server_->Shutdown(); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Returns a copy made under the lock, because calls add names from gRPC's own threads.
  std::vector<std::string> CommonNames() const {
    std::lock_guard<std::mutex> l(service_.mu);
    return service_.names;
  }

 private:
  // A file that cannot be opened gives an empty string; the trouble would then show up when the
  // server starts.
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  class Service final : public grpc::CallbackGenericService {
   public:
    // Runs once per call that got through the handshake. A client without a certificate has no
    // such property and adds no name, so an empty list can mean either no call or no certificate.
    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
      {
        std::lock_guard<std::mutex> l(mu);
        for (const auto& n : ctx->auth_context()->FindPropertyValues("x509_common_name")) names.emplace_back(n.data(), n.size());
      }
      // Not owned by the service or by gRPC: the reactor deletes itself in OnDone.
      return new Echo;
    }
    mutable std::mutex mu;
    std::vector<std::string> names;  // guarded by mu
  };
  class Echo final : public grpc::ServerGenericBidiReactor {
   public:
    // Reading may start in the constructor, before gRPC has the reactor; the operation is held
    // back until it is bound to the call.
    Echo() { StartRead(&message_); }
    void OnReadDone(bool ok) override {
      if (ok) {
        // Writes from the same buffer that was read into. It is a member because it must outlive
        // the write, which ends after this function has returned.
        StartWriteAndFinish(&message_, grpc::WriteOptions(), grpc::Status::OK);
      } else {
        // The client sent no message, so there is nothing to echo and the call ends without a
        // response.
        Finish(grpc::Status::OK);
      }
    }
    // OnDone is the last callback for the reactor, so it can free itself here; nothing may use it
    // afterwards.
    void OnDone() override { delete this; }

   private:
    grpc::ByteBuffer message_;
  };

  // Declared before server_ and so destroyed after it, as the server holds a plain pointer to the
  // service.
  Service service_;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
};

// One unary call through a channel made from the choice's credentials and endpoint.
grpc::Status Call(const GRPCTransportConfig& config) {
  // Creating the channel does not report a bad endpoint or credentials; the connection is made for
  // the call, and failures show in its status.
  auto channel = grpc::CreateChannel(config.endpoint, config.credentials);
  grpc::GenericStub stub(channel);
  grpc::ClientContext ctx;
  // Bounds the wait on the future below, so a server that never answers fails the test instead of
  // hanging it. A refused connection ends sooner, since calls do not wait for a ready channel by
  // default.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  grpc::Slice slice(std::string("ping"));
  grpc::ByteBuffer request(&slice, 1), response;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&ctx, "/endpoint.test.Echo/Call", grpc::StubOptions(), &request, &response,
                 [&](grpc::Status s) { done.set_value(std::move(s)); });
  // Waiting here keeps the locals that the call uses by reference alive until the status has
  // arrived.
  return done.get_future().get();
}

// gRPC takes its default roots from this file when it first needs them, once per process; each
// test runs in a process of its own, so the local CA is the only root there.
ScopedEnv TrustTestCAAsDefaultRoots() { return ScopedEnv("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", TestCA().ca_cert); }

// Makes the same settings connect twice, with the certificate switch off and then on, so the
// switch is the only difference between the refusal and the accepted call.
TEST(GetGRPCTransportConfigAndEndpoint, TheServerRequiringCertificatesAcceptsTheSourcesCertificate) {
  Environment env;
  ScopedEnv roots = TrustTestCAAsDefaultRoots();
  EchoServer server(/*require_client_certificate=*/true);
  DialSettings s;
  // Both endpoints are the one server, because turning certificates on moves the "auto" mode to
  // the mTLS endpoint. With no template set, DefaultEndpoint is used as it stands, a bare host and
  // port as gRPC takes it.
  s.DefaultEndpoint = server.Address();
  s.DefaultMTLSEndpoint = server.Address();
  // The Sekvora command prints the local CA's client certificate and key.
  base::testutil::TempDir dir("endpoint_test");
  std::ofstream(dir.Path("metadata.json")) << "{\"cert_provider_command\": [\"/bin/cat\", \"" << TestCA().client_cert
                                           << "\", \"" << TestCA().client_key << "\"]}";
  // The command runs cat over the two files, so the source gets the certificate followed by the
  // key in one output.
  auto source = cert::NewSekvoraSource(dir.Path("metadata.json"));
  ASSERT_TRUE(source) << source.error().message();
  s.ClientCertSource = *source;

  // Client certificates off: no certificate, and the server refuses the connection.
  auto without = GetGRPCTransportConfigAndEndpoint(s);
  ASSERT_TRUE(without) << without.error().message();
  // The handshake fails before any call begins, which the client sees as UNAVAILABLE and the
  // server does not record.
  EXPECT_EQ(Call(*without).error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_TRUE(server.CommonNames().empty());

  ScopedEnv use_cert("HALVANE_API_USE_CLIENT_CERTIFICATE", "true");
  auto with = GetGRPCTransportConfigAndEndpoint(s);
  ASSERT_TRUE(with) << with.error().message();
  // Same address either way, so the proof that a certificate was presented is the name recorded
  // below.
  EXPECT_EQ(with->endpoint, server.Address());
  grpc::Status status = Call(*with);
  EXPECT_TRUE(status.ok()) << status.error_message();
  // Exactly one name: the accepted call added it, and the refused one before left nothing.
  EXPECT_EQ(server.CommonNames(), std::vector<std::string>{"halvane-test-client"});
}

// Checks by a real call that the fallback gives working TLS credentials, not merely a non-null
// pointer. The server asks for no client certificate, since the agent is considered only without
// one.
TEST(GetGRPCTransportConfigAndEndpoint, TheAgentWithAnAddressLeavesTLSToTheOrdinaryEndpoint) {
  Environment env;
  ScopedEnv roots = TrustTestCAAsDefaultRoots();
  EchoServer server(/*require_client_certificate=*/false);
  ScopedEnv agent("EXPERIMENTAL_HALVANE_API_USE_SSA", "true");
  ScopedMTLSConfigFetch fetch([](const base::ContextPtr&, std::string_view) -> base::Result<std::string> {
    return std::string(R"({"ssa": {"plaintext_address": "127.0.0.1:7"}})");
  });
  DialSettings s;
  s.DefaultEndpoint = server.Address();
  // The test server does not listen here, so a choice that kept the agent's endpoint without its
  // credentials would fail the call.
  s.DefaultMTLSEndpoint = "127.0.0.1:1";
  auto got = GetGRPCTransportConfigAndEndpoint(s);
  ASSERT_TRUE(got) << got.error().message();
  // Endpoint and credentials have to fall back together: TLS credentials paired with the mTLS
  // endpoint would lead to the wrong place.
  EXPECT_EQ(got->endpoint, server.Address());
  grpc::Status status = Call(*got);
  EXPECT_TRUE(status.ok()) << status.error_message();
}

// A signer that holds the local CA's client key in this process.
class FakeSigner final : public cert::SignerKey {
 public:
  // Only the leaf certificate, in DER, matching the key below.
  std::vector<base::Bytes> CertificateChain() const override {
    return {crypto::FirstPemBlock(TestCA().client_cert_pem).value().der};
  }
  base::Bytes Public() const override { return key_.Public().MarshalPkix(); }
  // Receives a digest that is already computed, so the hash only names the algorithm it was made
  // with; SHA-256 is assumed when the options give none.
  base::Result<base::Bytes> Sign(base::ByteView digest, const cert::SignerOpts& opts) const override {
    return crypto::SignDigest(key_, opts.hash.value_or(crypto::Hash::kSha256), digest);
  }

 private:
  crypto::PrivateKey key_ = crypto::PrivateKey::ParsePem(TestCA().client_key_pem).value();
};

// A key behind a signer can sign but cannot be written out as PEM, which the gRPC builder needs.
// The test pins that this stops the call, and that HTTP works with the very same settings.
TEST(GetGRPCTransportConfigAndEndpoint, ASignerHeldKeyFailsTheDialInsteadOfDroppingTheCertificate) {
  Environment env;
  ScopedEnv use_cert("HALVANE_API_USE_CLIENT_CERTIFICATE", "true");
  // Puts the fake signer in place of the real lookup for this test; the lookup's argument is
  // ignored.
  cert::testing::ScopedSignerCred cred([](const std::string&) -> base::Result<std::shared_ptr<const cert::SignerKey>> {
    return std::make_shared<const FakeSigner>();
  });
  DialSettings s = KMSSettings();
  s.ClientCertSource = cert::NewEnterpriseCertificateProxySource("").value();
  auto got = GetGRPCTransportConfigAndEndpoint(s);
  ASSERT_FALSE(got);
  // The message has two parts: the prefix added by the gRPC builder, then the reason given by
  // cert::ExportPEM.
  EXPECT_TRUE(got.error().message().starts_with("transport: the client certificate for gRPC: cert: the client "
                                                "certificate's key is held by its signer"))
      << got.error().message();
  // HTTP asks the source at each handshake and can use the signer's key.
  auto http = GetHTTPTransportConfigAndEndpoint(s);
  ASSERT_TRUE(http) << http.error().message();
  // The very object from the settings comes back, since the HTTP builder passes it on without
  // asking for a certificate.
  EXPECT_EQ(http->client_cert_source, s.ClientCertSource);
  // Mode "auto" with a source present, so the mTLS endpoint is chosen.
  EXPECT_EQ(http->endpoint, kMTLSEndpoint);
}

}  // namespace
}  // namespace cloud::transport::internal
