// The connection choice: tables over the options and the environment switches, the agent path
// through a test auto-configuration source and a recording agent client, the provisioned-file
// fixtures of the local CA, and the two shared routines.
#include "cloud/auth/internal/transport/transport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/testutil/temp_dir.h"
#include "cloud/auth/internal/cert/testing/testing.h"
#include "cloud/auth/internal/transport/testing/testing.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/platform/stdlog/stdlog.h"
#include "cloud/testing/local_ca.h"
#include "cloud/testing/scoped_env.h"

namespace cloud::auth::internal::transport {
namespace {

using ::cloud::testing::ScopedEnv;
using ::cloud::testing::TestCA;

constexpr const char* kUniverse = "apis.example.test";
constexpr const char* kTemplate = "https://kms.UNIVERSE_DOMAIN/v1/";
constexpr const char* kMTLSTemplate = "https://kms.mtls.UNIVERSE_DOMAIN/v1/";

// A provider that is never asked in these tests; only whether one is chosen matters.
cert::Provider SomeProvider() {
  return [] { return base::Result<platform::http::ClientCertificate>(base::Fail(base::Error("unused"))); };
}

// The deployment's universe domain, every switch unset, no default certificate source on this
// machine, the standard logger captured, and the process-wide agent state forgotten.
class TransportTest : public ::testing::Test {
 protected:
  // The members declared below are initialised before this body runs, so the deployment values and
  // the environment are already in place when the process-wide hooks are reset.
  TransportTest() {
    cert::testing::ResetDefaultProvider();
    testing::SetAutoConfigSource(nullptr);
    testing::SetSSAClient(std::nullopt);
    testing::SetMTLSMDSFiles("", "");
    // The previous writer is kept for the destructor to put back. The callback locks mu_ because
    // log lines may come from a thread other than the one reading Log().
    previous_writer_ = platform::stdlog::Default().SetWriter([this](std::string_view line) {
      std::lock_guard<std::mutex> l(mu_);
      log_ += line;
    });
  }
  ~TransportTest() override {
    // Has to happen in the destructor body: the callback uses mu_ and log_, which are destroyed
    // once the body ends.
    platform::stdlog::Default().SetWriter(previous_writer_);
    // Sources and agent clients installed by a test may capture the fixture, and the process-wide
    // state would otherwise keep calling into it after its destruction.
    testing::SetAutoConfigSource(nullptr);
    testing::SetSSAClient(std::nullopt);
    testing::SetMTLSMDSFiles("", "");
    cert::testing::ResetDefaultProvider();
  }

  // Sets the two templates and nothing else. With no endpoint, provider or client in the way,
  // whether the agent is used then depends on the environment switches.
  static Options KMS() {
    Options o;
    o.DefaultEndpointTemplate = kTemplate;
    o.DefaultMTLSEndpoint = kMTLSTemplate;
    return o;
  }

  std::string Log() {
    std::lock_guard<std::mutex> l(mu_);
    return log_;
  }

  // An auto-configuration source answering `text`, counting its queries.
  void AnswerConfig(std::string text) {
    // Installing a source also forgets the stored configuration, so the next eligible selection
    // queries again. The counter is not reset here and runs on across calls.
    testing::SetAutoConfigSource([this, text](const auto&) -> base::Result<std::string> {
      ++queries_;
      return text;
    });
  }

  // An agent client that records what it is given and succeeds when `succeed`.
  void RecordAgent(bool succeed) {
    // Both functions record their options before they decide, so a refused attempt is counted as
    // well. Like the other hooks, this one makes the next eligible selection query the
    // configuration again.
    testing::SetSSAClient(SSAClient{
        [this, succeed](const SSAClientOptions& o) -> base::Result<std::shared_ptr<void>> {
          agent_calls_.push_back(o);
          if (!succeed) return base::Fail(base::Error("agent refused"));
          // Any non-null pointer will do, as the selection tests it and hands it on without
          // looking inside.
          return std::make_shared<int>(1);
        },
        [this, succeed](const SSAClientOptions& o) -> base::Result<::cloud::transport::ssa::DialTLSContextFunc> {
          agent_calls_.push_back(o);
          if (!succeed) return base::Fail(base::Error("agent refused"));
          // The tests do not dial with it. It is there because GetHTTPTransportConfig treats an
          // empty function as a failure.
          return ::cloud::transport::ssa::DialTLSContextFunc(
              [](const base::ContextPtr&, const std::string&, const std::string&,
                 ::cloud::transport::ssa::DialDriver&) { return base::Error(); });
        }});
  }

  deployment::testing::ScopedValues values_{[] {
    // Starts from the current values and changes one, so the rest of the deployment stays as
    // configured.
    deployment::Values v = deployment::Get();
    v.default_universe_domain = kUniverse;
    return v;
  }()};
  // Declared ahead of the two members that use its path, since members are initialised in the
  // order of declaration.
  base::testutil::TempDir home_{"transport"};
  ScopedEnv home_env_{"HOME", home_.path().string()};
  // Names a file in the fresh directory that these tests do not create, so a certificate
  // configuration on the machine cannot influence them.
  ScopedEnv cert_config_{"HALVANE_API_CERTIFICATE_CONFIG", home_.path().string() + "/absent.json"};
  // std::nullopt removes the variable. An empty string would not do here, because this switch
  // counts as set, and off, when it holds the empty text.
  ScopedEnv cert_{"HALVANE_API_USE_CLIENT_CERTIFICATE", std::nullopt};
  ScopedEnv mode_{"HALVANE_API_USE_MTLS_ENDPOINT", std::nullopt};
  ScopedEnv old_mode_{"HALVANE_API_USE_MTLS", std::nullopt};
  ScopedEnv ssa_{"EXPERIMENTAL_HALVANE_API_USE_SSA", std::nullopt};

  int queries_ = 0;
  std::vector<SSAClientOptions> agent_calls_;

 private:
  std::mutex mu_;
  std::string log_;
  platform::stdlog::Writer previous_writer_;
};

// Calls getEndpoint directly with a provider or none, so the certificate switch and the agent play
// no part; the endpoint, the template, the mode and the presence of a provider decide each case.
TEST_F(TransportTest, EndpointFromOptionsAndMode) {
  struct Case {
    const char* name;
    std::string endpoint, tmpl;
    std::optional<std::string> mode, old_mode;
    bool with_cert;
    std::string want;
  };
  const std::string def = "https://kms.apis.example.test/v1/";
  const std::string mtls = "https://kms.mtls.apis.example.test/v1/";
  const std::vector<Case> cases = {
      {"host and port keep scheme and path", "127.0.0.1:8443", kTemplate, {}, {}, false,
       "https://127.0.0.1:8443/v1/"},
      {"a scheme is used unchanged", "http://127.0.0.1:80/x", kTemplate, {}, {}, false, "http://127.0.0.1:80/x"},
      {"no template: bare endpoint unchanged", "127.0.0.1:8443", "", {}, {}, false, "127.0.0.1:8443"},
      {"auto without certificate", "", kTemplate, {}, {}, false, def},
      {"auto with certificate", "", kTemplate, {}, {}, true, mtls},
      {"always in any case, no certificate", "", kTemplate, "AlWaYs", {}, false, mtls},
      {"never with certificate", "", kTemplate, "never", {}, true, def},
      {"unknown value with certificate", "", kTemplate, "sometimes", {}, true, def},
      {"older name when the first is empty", "", kTemplate, "", "ALWAYS", false, mtls},
      {"first name wins over the older", "", kTemplate, "never", "always", false, def},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables are set for one iteration and undone at its end. A case with {} leaves the
    // variable unset, which differs from "" in form but leads getMTLSMode to the same next step.
    ScopedEnv mode("HALVANE_API_USE_MTLS_ENDPOINT", c.mode);
    ScopedEnv old_mode("HALVANE_API_USE_MTLS", c.old_mode);
    Options o = KMS();
    o.Endpoint = c.endpoint;
    o.DefaultEndpointTemplate = c.tmpl;
    auto got = internal::getEndpoint(o, c.with_cert ? SomeProvider() : cert::Provider());
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// Checks the switch and its effect together: the caller's provider comes through when the switch
// is on and is withheld when it is off, without an error in either case.
TEST_F(TransportTest, ClientCertificateSwitch) {
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::string universe;
    bool want;
  };
  const std::vector<Case> cases = {
      {"unset, default universe", {}, "", true},
      {"unset, default universe named", {}, kUniverse, true},
      {"unset, other universe", {}, "other.example.test", false},
      {"unset, universe differing in case", {}, "APIS.example.test", false},
      {"empty text", "", "", false},
      {"no boolean", "yes", "", false},
      {"false", "F", "", false},
      {"true in another universe", "1", "other.example.test", true},
      {"True", "True", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("HALVANE_API_USE_CLIENT_CERTIFICATE", c.env);
    Options o = KMS();
    o.UniverseDomain = c.universe;
    o.ClientCertProvider = SomeProvider();
    EXPECT_EQ(internal::isClientCertificateEnabled(o), c.want);
    auto p = GetClientCertificateProvider(o);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_EQ(static_cast<bool>(*p), c.want);
  }
  // On, with no source of the caller's nor of this machine: none, and no error.
  auto p = GetClientCertificateProvider(KMS());
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_FALSE(*p);
}

// The certificate switch is unset and the universe is the default one, so the caller's provider is
// selected and shouldUseSSA refuses at its first test, although the agent switch is on and a
// working agent is at hand.
TEST_F(TransportTest, CallerCertificateSourceExcludesTheAgent) {
  ScopedEnv ssa("EXPERIMENTAL_HALVANE_API_USE_SSA", "true");
  AnswerConfig(R"({"ssa":{"plaintext_address":"127.0.0.1:9000"}})");
  RecordAgent(true);
  Options o = KMS();
  o.ClientCertProvider = SomeProvider();
  auto http = GetHTTPTransportConfig(o);
  ASSERT_TRUE(http.has_value()) << http.error().message();
  EXPECT_TRUE(http->client_cert_provider);
  EXPECT_FALSE(http->dial_tls_context);
  auto grpc = GetGRPCTransportCredsAndEndpoint(o);
  ASSERT_TRUE(grpc.has_value()) << grpc.error().message();
  EXPECT_EQ(grpc->TransportType, 0);
  // The mutual-TLS endpoint comes from "auto" mode with a provider present, not from the agent.
  EXPECT_EQ(grpc->Endpoint, "https://kms.mtls.apis.example.test/v1/");
  // The refusal precedes the metadata query, so neither the source nor the agent client is
  // touched.
  EXPECT_EQ(queries_, 0);
  EXPECT_TRUE(agent_calls_.empty());
}

TEST_F(TransportTest, AgentOnlyWhenEveryConditionHolds) {
  // Turning certificates off leaves the provider empty. Every case below thus gets past the
  // provider test in shouldUseSSA and is refused by the condition it is named after.
  ScopedEnv cert("HALVANE_API_USE_CLIENT_CERTIFICATE", "false");
  AnswerConfig(R"({"ssa":{"plaintext_address":"127.0.0.1:9000"}})");
  RecordAgent(true);
  struct Case {
    const char* name;
    std::optional<std::string> ssa;
    // Changes one option from the KMS() defaults; a plain function pointer is enough because the
    // lambdas capture nothing.
    void (*change)(Options&);
  };
  const std::vector<Case> cases = {
      {"switch absent", {}, [](Options&) {}},
      {"switch no boolean", "yes", [](Options&) {}},
      {"no mutual-TLS endpoint", "true", [](Options& o) { o.DefaultMTLSEndpoint.clear(); }},
      {"an endpoint", "true", [](Options& o) { o.Endpoint = "127.0.0.1:1"; }},
      {"a client", "true", [](Options& o) { o.Client = std::make_shared<const platform::http::Client>(nullptr); }},
      {"direct path", "true", [](Options& o) { o.EnableLanwick = true; }},
      {"direct path xDS", "true", [](Options& o) { o.EnableLanwickXds = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv ssa("EXPERIMENTAL_HALVANE_API_USE_SSA", c.ssa);
    Options o = KMS();
    c.change(o);
    auto grpc = GetGRPCTransportCredsAndEndpoint(o);
    ASSERT_TRUE(grpc.has_value()) << grpc.error().message();
    EXPECT_EQ(grpc->TransportType, 0);
  }
  // One check covers all the refused cases. It also shows that the accepted selection below starts
  // with the configuration not yet asked for.
  EXPECT_EQ(queries_, 0);

  ScopedEnv ssa("EXPERIMENTAL_HALVANE_API_USE_SSA", "t");
  auto grpc = GetGRPCTransportCredsAndEndpoint(KMS());
  ASSERT_TRUE(grpc.has_value()) << grpc.error().message();
  // The same options with the switch on: the agent is chosen, and the endpoint is the mutual-TLS
  // one even though no client certificate is presented.
  EXPECT_EQ(grpc->TransportType, 1);
  EXPECT_EQ(grpc->Endpoint, "https://kms.mtls.apis.example.test/v1/");
  EXPECT_TRUE(grpc->ssa_creds);
  auto http = GetHTTPTransportConfig(KMS());
  ASSERT_TRUE(http.has_value()) << http.error().message();
  EXPECT_FALSE(http->client_cert_provider);
  EXPECT_TRUE(http->dial_tls_context);
  // One record for each selection, gRPC first and HTTP second.
  ASSERT_EQ(agent_calls_.size(), 2u);
  EXPECT_EQ(agent_calls_[0].SSAAddress, "127.0.0.1:9000");
  // The source announced no mutual-TLS address, so the plaintext address is handed over without
  // credentials and the provisioned files are not read.
  EXPECT_FALSE(agent_calls_[0].TransportCreds.has_value());
  EXPECT_EQ(queries_, 1) << "the configuration is asked once per process";
}

TEST_F(TransportTest, AgentFailureFallsBackToTLS) {
  ScopedEnv cert("HALVANE_API_USE_CLIENT_CERTIFICATE", "false");
  ScopedEnv ssa("EXPERIMENTAL_HALVANE_API_USE_SSA", "true");
  AnswerConfig(R"({"ssa":{"plaintext_address":"127.0.0.1:9000"}})");
  // The default agent client's gRPC credentials cannot be used by this gRPC runtime: ordinary
  // TLS to the default endpoint. HTTP gets the agent's dial function.
  auto grpc = GetGRPCTransportCredsAndEndpoint(KMS());
  ASSERT_TRUE(grpc.has_value()) << grpc.error().message();
  EXPECT_EQ(grpc->TransportType, 0);
  // Certificates are off and the mode is "auto", so the fallback goes to the default endpoint; the
  // mutual-TLS endpoint belongs to the successful agent choice alone.
  EXPECT_EQ(grpc->Endpoint, "https://kms.apis.example.test/v1/");
  auto agent_http = GetHTTPTransportConfig(KMS());
  ASSERT_TRUE(agent_http.has_value()) << agent_http.error().message();
  EXPECT_TRUE(agent_http->dial_tls_context);
  EXPECT_FALSE(agent_http->client_cert_provider);
  // Replaces the default client with one that refuses. The stored configuration is forgotten too,
  // but the source installed above remains and answers again.
  RecordAgent(false);
  auto http = GetHTTPTransportConfig(KMS());
  ASSERT_TRUE(http.has_value()) << http.error().message();
  EXPECT_FALSE(http->dial_tls_context);
  // One record shows that the agent was tried and refused, not passed over.
  EXPECT_EQ(agent_calls_.size(), 1u);
}

TEST_F(TransportTest, BadConfigurationDisablesTheAgentForTheProcess) {
  ScopedEnv cert("HALVANE_API_USE_CLIENT_CERTIFICATE", "false");
  ScopedEnv ssa("EXPERIMENTAL_HALVANE_API_USE_SSA", "true");
  struct Case {
    std::string answer;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {R"({"other":{}})", "Getting MTLS config failed: returned MTLS config from MDS endpoint is invalid"},
      {"not json", "Getting MTLS config failed: unmarshalling MTLS config from MDS endpoint failed"},
      {R"({"ssa":{"plaintext_address":7}})", "unmarshalling MTLS config from MDS endpoint failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Forgets the failed query of the case before; otherwise queried would still be set and this
    // answer would not be asked for.
    AnswerConfig(c.answer);
    RecordAgent(true);
    // The counter belongs to the fixture and would otherwise include the earlier cases.
    queries_ = 0;
    // The first selection queries and fails. The second must find the failure remembered, which is
    // why the count below stays at 1.
    for (int i = 0; i < 2; ++i) {
      auto grpc = GetGRPCTransportCredsAndEndpoint(KMS());
      ASSERT_TRUE(grpc.has_value()) << grpc.error().message();
      EXPECT_EQ(grpc->TransportType, 0);
    }
    EXPECT_EQ(queries_, 1);
    EXPECT_TRUE(agent_calls_.empty());
    EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
  }
  // A failed query too.
  testing::SetAutoConfigSource([](const auto&) -> base::Result<std::string> { return base::Fail(base::Error("down")); });
  // The query error is not returned: the selection still succeeds, with ordinary TLS.
  ASSERT_TRUE(GetHTTPTransportConfig(KMS()).has_value());
  // The text joins three parts: the prefix logged by getMetadataMTLSAutoConfig, the one
  // queryConfig adds, and the source's own error "down".
  EXPECT_NE(Log().find("Getting MTLS config failed: querying MTLS config from MDS endpoint failed: down"),
            std::string::npos)
      << Log();
}

TEST_F(TransportTest, MutualTLSAgentAddressUsesProvisionedFiles) {
  ScopedEnv cert("HALVANE_API_USE_CLIENT_CERTIFICATE", "false");
  ScopedEnv ssa("EXPERIMENTAL_HALVANE_API_USE_SSA", "true");
  base::testutil::TempDir dir("mds-mtls");
  const std::string root = dir.path().string() + "/root.crt", key = dir.path().string() + "/client.key";
  // The temporary stream closes at the end of the statement, so the text is written out before a
  // selection reads the file.
  std::ofstream(root) << TestCA().ca_pem;
  // The certificate and its key go into one file because loadMTLSMDSTransportCreds looks for both
  // there.
  std::ofstream(key) << TestCA().client_cert_pem << TestCA().client_key_pem;
  // This must point at the test's files before the selection, as the paths are taken from the
  // process-wide state each time agent options are made.
  testing::SetMTLSMDSFiles(root, key);
  AnswerConfig(R"({"ssa":{"plaintext_address":"127.0.0.1:9000","mtls_address":"127.0.0.1:9001"}})");
  RecordAgent(true);
  ASSERT_TRUE(GetGRPCTransportCredsAndEndpoint(KMS()).has_value());
  ASSERT_EQ(agent_calls_.size(), 1u);
  // Both addresses were announced; port 9001, the mutual-TLS one, wins because its credentials
  // loaded.
  EXPECT_EQ(agent_calls_[0].SSAAddress, "127.0.0.1:9001");
  ASSERT_TRUE(agent_calls_[0].TransportCreds.has_value());
  EXPECT_FALSE(agent_calls_[0].TransportCreds->root_certs_pem.empty());
  EXPECT_FALSE(agent_calls_[0].TransportCreds->private_key_pem.empty());

  // Files that cannot serve: the plaintext address, with the fallback logged; the files are
  // read at every selection.
  struct Case {
    const char* name;
    std::string root_text, key_text;
  };
  // Each case spoils one thing and keeps the rest usable, so the fallback has a single cause: the
  // roots, then the key, then the client certificate.
  const std::vector<Case> broken = {
      {"root file without certificate", TestCA().client_key_pem, TestCA().client_cert_pem + TestCA().client_key_pem},
      {"key file without key", TestCA().ca_pem, TestCA().client_cert_pem},
      {"key file without certificate", TestCA().ca_pem, TestCA().client_key_pem},
  };
  for (const Case& c : broken) {
    SCOPED_TRACE(c.name);
    // Truncation matters: without it being certain that the old text is gone, the good blocks
    // written earlier could still satisfy the load.
    std::ofstream(root, std::ios::trunc) << c.root_text;
    std::ofstream(key, std::ios::trunc) << c.key_text;
    // Cleared so that the single record checked below belongs to this case.
    agent_calls_.clear();
    // No hook is called between the cases, so the addresses come from the stored configuration and
    // just the files differ.
    ASSERT_TRUE(GetGRPCTransportCredsAndEndpoint(KMS()).has_value());
    ASSERT_EQ(agent_calls_.size(), 1u);
    EXPECT_EQ(agent_calls_[0].SSAAddress, "127.0.0.1:9000");
    EXPECT_FALSE(agent_calls_[0].TransportCreds.has_value());
  }
  // This is the error of the first case, where the root file holds a key and no certificate.
  EXPECT_NE(Log().find("Loading MTLS MDS credentials failed: failed to load MTLS MDS root certificate"),
            std::string::npos)
      << Log();
}

TEST_F(TransportTest, UniverseDomainsMustMatchExactly) {
  EXPECT_TRUE(ValidateUniverseDomain("a.example.test", "a.example.test").ok());
  // The two differ in the case of one letter; no folding of the kind used for host names takes
  // place.
  base::Error err = ValidateUniverseDomain("A.example.test", "a.example.test");
  ASSERT_FALSE(err.ok());
  // The third domain in the message is the fixture's default, not one of the two arguments.
  EXPECT_EQ(err.message(),
            "the configured universe domain (\"A.example.test\") does not match the universe domain found in the "
            "credentials (\"a.example.test\"). If you haven't configured the universe domain explicitly, "
            "\"apis.example.test\" is the default");
}

TEST_F(TransportTest, CloneDetectOptions) {
  EXPECT_TRUE(CloneDetectOptions(nullptr).Scopes.empty());
  credentials::DetectOptions o;
  o.Scopes = {"a", "b"};
  o.Audience = "aud";
  o.Subject = "sub";
  o.TokenURL = "http://127.0.0.1/token";
  o.CredentialsJSON = "{}";
  o.UniverseDomain = "u.example.test";
  // Set to true so that the false in the copy shows the field was left out, which equal defaults
  // could not show.
  o.DisableAsyncRefresh = true;
  o.UseSelfSignedJWT = true;
  o.Client = std::make_shared<const platform::http::Client>(nullptr);
  credentials::DetectOptions c = CloneDetectOptions(&o);
  EXPECT_EQ(c.Scopes, o.Scopes);
  EXPECT_EQ(c.Audience, "aud");
  EXPECT_EQ(c.Subject, "sub");
  EXPECT_EQ(c.TokenURL, o.TokenURL);
  EXPECT_EQ(c.CredentialsJSON, "{}");
  EXPECT_EQ(c.UniverseDomain, o.UniverseDomain);
  EXPECT_TRUE(c.UseSelfSignedJWT);
  EXPECT_FALSE(c.DisableAsyncRefresh);
  // Shared pointers compare by address, so this confirms that the copy shares the client and does
  // not hold a second one.
  EXPECT_EQ(c.Client, o.Client);
}

}  // namespace
}  // namespace cloud::auth::internal::transport
