/*
 * Exercises DetectDefault against sources it controls: planted files, environment variables,
 * option fields and small servers on loopback. The fixture overrides the deployment values, the
 * platform hooks and the environment for the length of one test, and each test then switches on
 * the sources it needs. Documents come from helpers that put a recognisable name or address in
 * them, so the source that won can be read off the JSON of the resulting credentials. Later tests
 * go one step further and ask those credentials for a token, checking what the authorization
 * handler or the impersonation endpoint receives.
 */
#include "cloud/auth/credentials/detect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/testutil/temp_dir.h"
#include "cloud/auth/metadata/metadata.h"
#include "cloud/auth/metadata/testing/testing.h"
#include "cloud/auth/oauth3lo.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/testing/kit.h"

namespace cloud::auth::credentials {
namespace {

using cloud::testing::PythonServer;
using cloud::testing::ScopedEnv;

// A file that cannot be opened gives an empty string here, not a failure, so a wrong path only
// shows up later, where the content is used.
std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(HALVANE_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// A service-account document told apart from the others by its e-mail address.
std::string ServiceAccountOf(const std::string& who) {
  // Read once per process and shared by later calls.
  static const std::string key = ReadSource("src/cloud/auth/internal/testdata/rsa_pkcs8.pem");
  // This JSON type keeps object keys sorted, so the same `who` gives the same bytes on every call.
  // TheFirstSourceFoundWins depends on that when it builds the expected document a second time.
  return nlohmann::json{{"type", "service_account"},
                        {"project_id", "p"},
                        {"private_key_id", "kid"},
                        {"private_key", key},
                        {"client_email", who + "@p.example"},
                        {"token_uri", "https://oauth2.example/token"}}
      .dump();
}

// Creates the parent folders first, because an output stream does not. An existing file is
// replaced, and the temporary stream is closed at the end of its statement, so the content can be
// read as soon as this returns.
void Write(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Each source of detection, switched on or off: the explicit options, the environment's file,
// the well-known file (under APPDATA, which the well-known folder takes first) and the metadata
// server. With the metadata server off, HVRK_METADATA_HOST is unset and the probe looks at a
// closed port on 127.0.0.2 and at "localhost" (which resolves to 127.0.0.1 only), so it answers
// "not on a VM" at once, from loopback.
class DetectTest : public ::testing::Test {
 protected:
  // Starts from the current deployment values and platform hooks and changes only what the probe
  // depends on. The hint is pinned to false so that its answer does not vary with the machine
  // running the tests.
  DetectTest() {
    deployment::Values values = deployment::Get();
    values.metadata_probe_address = "127.0.0.2:" + std::to_string(cloud::testing::ClosedPort());
    values.metadata_dns_name = "localhost";
    redirect_.emplace(values);
    metadata::internal::Hooks hooks = metadata::internal::PlatformHooks();
    hooks.system_info_hint = [] { return false; };
    hooks_.emplace(std::move(hooks));
  }
  // The reset runs on both sides of a test, so the metadata state it clears neither comes in from
  // an earlier test nor reaches a later one.
  void SetUp() override { metadata::testing::ResetForTesting(); }
  void TearDown() override { metadata::testing::ResetForTesting(); }

  // A failed ASSERT leaves only this helper, not the calling test. The variable is set last
  // because the port is known only once the server has started.
  void ServeMetadata() {
    auto started = PythonServer::Start("metadata_server.py", {"--script", nlohmann::json::object().dump()});
    ASSERT_TRUE(started.has_value()) << started.error().message();
    server_ = std::move(*started);
    metadata_host_.emplace(std::string(metadata::kMetadataHostEnv).c_str(), "127.0.0.1:" + std::to_string(server_->port()));
  }
  std::string WellKnownPath() const { return dir_.Path("appdata/halvcloud/application_default_credentials.json"); }

  // Must stay ahead of `appdata_`, whose initialiser calls dir_.Path: members are initialised in
  // the order of their declaration.
  base::testutil::TempDir dir_{"detect"};
  std::optional<deployment::testing::ScopedValues> redirect_;
  std::optional<metadata::testing::ScopedHooks> hooks_;
  ScopedEnv appdata_{"APPDATA", dir_.Path("appdata")};
  ScopedEnv env_file_{"HALVANE_APPLICATION_CREDENTIALS", std::nullopt};
  // Empty until ServeMetadata fills it; resetting it takes the metadata server out of detection
  // again.
  std::optional<ScopedEnv> metadata_host_;
  ScopedEnv no_metadata_host_{std::string(metadata::kMetadataHostEnv).c_str(), std::nullopt};
  std::unique_ptr<PythonServer> server_;
};

TEST_F(DetectTest, TheFirstSourceFoundWins) {
  // Sources from the first on are present; the first of them must win. The explicit JSON and
  // file exclude each other, so the file is given only where the JSON is not.
  const std::vector<std::string> names = {"json", "file", "env", "wellknown", "metadata", "none"};
  // Round `first` offers every source from that index on. With first = 2, the environment's file,
  // the well-known file and the metadata server are present, and the credentials must hold the
  // document of "env".
  for (std::size_t first = 0; first < names.size(); ++first) {
    SCOPED_TRACE(names[first]);
    // All rounds share one fixture, so the state is reset here too. Otherwise the "none" round
    // could still be under the influence of the server found in the "metadata" round.
    metadata::testing::ResetForTesting();
    DetectOptions opts;
    if (first <= 0) opts.CredentialsJSON = ServiceAccountOf("json");
    if (first == 1) {
      opts.CredentialsFile = dir_.Path("file.json");
      Write(opts.CredentialsFile, ServiceAccountOf("file"));
    }
    // Lives for one round, so the variable is put back before the next round begins.
    std::optional<ScopedEnv> env;
    if (first <= 2) {
      Write(dir_.Path("env.json"), ServiceAccountOf("env"));
      env.emplace("HALVANE_APPLICATION_CREDENTIALS", dir_.Path("env.json"));
    }
    // Rounds 4 and 5 must not find the file that round 3 wrote. Removing a path that does not
    // exist is no error, which covers the first round.
    std::filesystem::remove(WellKnownPath());
    if (first <= 3) Write(WellKnownPath(), ServiceAccountOf("wellknown"));
    // In the last round the previous server may still be running, but with the variable gone
    // nothing points detection at it.
    metadata_host_.reset();
    if (first <= 4) ServeMetadata();

    auto creds = DetectDefault(&opts);
    if (names[first] == "none") {
      ASSERT_FALSE(creds.has_value());
      EXPECT_EQ(creds.error().message(), "credentials: could not find default credentials. See " +
                                             deployment::Get().credentials_help_url + " for more information");
    } else if (names[first] == "metadata") {
      ASSERT_TRUE(creds.has_value()) << creds.error().message();
      // Credentials from the metadata server have no document behind them, and that is what tells
      // them from the file sources.
      EXPECT_FALSE((*creds)->JSON().has_value());
    } else {
      ASSERT_TRUE(creds.has_value()) << creds.error().message();
      // Compares the whole text: the e-mail address names the source, and the document must come
      // back unchanged.
      EXPECT_EQ((*creds)->JSON(), ServiceAccountOf(names[first]));
    }
  }
}

TEST_F(DetectTest, OptionsAreCheckedBeforeAnyFileIsRead) {
  // Every file source would fail if it were read: the explicit file is missing and the
  // environment names a folder.
  std::filesystem::create_directories(dir_.Path("folder"));
  ScopedEnv env("HALVANE_APPLICATION_CREDENTIALS", dir_.Path("folder"));
  // A null pointer is an error of its own and does not stand for default options.
  EXPECT_EQ(DetectDefault(nullptr).error().message(), "credentials: options must be provided");
  struct Case {
    DetectOptions opts;
    std::string error;
  };
  // Designated initialisers must follow the order in which DetectOptions declares its fields, so
  // reordering that struct breaks these lines.
  Case cases[] = {
      {{.Scopes = {"s"}, .Audience = "a", .CredentialsFile = dir_.Path("missing")},
       "credentials: both scopes and audience were provided"},
      {{.CredentialsFile = dir_.Path("missing"), .CredentialsJSON = "{}"},
       "credentials: both credentials file and JSON were provided"},
  };
  for (Case& c : cases) {
    auto creds = DetectDefault(&c.opts);
    ASSERT_FALSE(creds.has_value());
    EXPECT_EQ(creds.error().message(), c.error);
  }
}

// The first two paths never reach an end, so a reader without a cap would hang on them; the third
// is an ordinary file that is merely too long. All three must give the same message.
TEST_F(DetectTest, EndlessAndOversizedFilesAreRefusedAtTheCap) {
  cloud::testing::EndlessFifo fifo(dir_.Path("fifo"));
  // 2 << 20 is 2097152 characters, twice the limit of 1048576. The text is well-formed JSON, so
  // the size is the only reason to refuse it.
  Write(dir_.Path("big.json"), "{\"type\":\"" + std::string(2 << 20, 'x') + "\"}");
  for (const std::string& path : {std::string("/dev/zero"), fifo.path(), dir_.Path("big.json")}) {
    SCOPED_TRACE(path);
    ScopedEnv env("HALVANE_APPLICATION_CREDENTIALS", path);
    DetectOptions opts;
    auto creds = DetectDefault(&opts);
    ASSERT_FALSE(creds.has_value());
    EXPECT_EQ(creds.error().message(), "read " + path + ": file too large (the limit is 1048576 bytes)");
  }
}

// Pins down which failures end the search. An unreadable explicit or environment file does, an
// unreadable well-known file does not, and a well-known file that can be read but not used does.
TEST_F(DetectTest, UnreadableFiles) {
  std::filesystem::create_directories(dir_.Path("folder"));
  // An explicit file that cannot be read is an error, as it came.
  DetectOptions explicit_file{.CredentialsFile = dir_.Path("missing.json")};
  EXPECT_EQ(DetectDefault(&explicit_file).error().message(),
            "open " + dir_.Path("missing.json") + ": No such file or directory");

  // The well-known file is skipped when it cannot be read: here a folder stands at its path.
  std::filesystem::create_directories(WellKnownPath());
  // Gives the search something to find after the skipped file; without it, skipping would end in
  // the error for no credentials at all.
  ServeMetadata();
  DetectOptions opts;
  auto creds = DetectDefault(&opts);
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  EXPECT_FALSE((*creds)->JSON().has_value());

  // The environment's file is not skipped.
  {
    // The inner scope matters: the variable must be gone before the well-known file is tested
    // below, since the environment's file is looked at first.
    ScopedEnv env("HALVANE_APPLICATION_CREDENTIALS", dir_.Path("folder"));
    auto env_creds = DetectDefault(&opts);
    ASSERT_FALSE(env_creds.has_value());
    EXPECT_EQ(env_creds.error().message(), "read " + dir_.Path("folder") + ": Is a directory");
  }

  // A well-known file that can be read but holds no credentials fails detection.
  std::filesystem::remove(WellKnownPath());
  // The empty folder had to be removed before a file could be written at its path. The metadata
  // server is still available, so the error also shows that detection does not move on to it.
  Write(WellKnownPath(), R"({"type":"other"})");
  auto bad = DetectDefault(&opts);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), R"(credentials: unsupported filetype "other")");
}

// An OAuth client-secrets document whose client is `entry` ("web" or "installed").
std::string ClientSecrets(const std::string& entry, std::vector<std::string> redirects,
                          const std::string& token_uri = "https://oauth2.example/token") {
  // With no redirects the "redirect_uris" key is still written, holding an empty array.
  return nlohmann::json{{entry,
                         {{"client_id", "cid"},
                          {"client_secret", "csecret"},
                          {"redirect_uris", redirects},
                          {"auth_uri", "https://accounts.example/auth"},
                          {"token_uri", token_uri}}}}
      .dump();
}

// `handler` says whether the options carry an authorization handler. The cases that have one must
// fail because of the document itself, so a missing handler cannot be the cause.
TEST_F(DetectTest, ClientSecretsDocuments) {
  struct Case {
    std::string json;
    bool handler;
    std::string error;
  };
  const Case cases[] = {
      // Without a redirect URI it is no client-secrets document, and untyped.
      {ClientSecrets("installed", {}), true, "credentials: unsupported unidentified file type"},
      {ClientSecrets("web", {}), true, "credentials: unsupported unidentified file type"},
      {ClientSecrets("installed", {"http://127.0.0.1:1/cb"}), false,
       "credentials: auth handler must be specified for this credential filetype"},
      // The token endpoint would receive the client secret.
      {ClientSecrets("web", {"https://app.example/cb"}, "http://oauth2.example/token"), true,
       R"(credentials: "token_uri" must be an https URL: "http://oauth2.example/token")"},
  };
  for (const Case& c : cases) {
    DetectOptions opts{.CredentialsJSON = c.json};
    if (c.handler) {
      opts.AuthHandlerOptions = AuthorizationHandlerOptions{
          .Handler = [](const std::string&) -> base::Result<AuthorizationResponse> {
            // Detection has to fail before anyone is asked for authorization, so this text must
            // not appear in the compared messages.
            return base::Fail(base::Error("not asked"));
          },
          .State = "st"};
    }
    auto creds = DetectDefault(&opts);
    ASSERT_FALSE(creds.has_value()) << c.json;
    EXPECT_EQ(creds.error().message(), c.error);
  }
}

// Detection succeeds with a handler in place, and the handler's refusal surfaces when a token is
// asked for. The URL it was given is then examined piece by piece.
TEST_F(DetectTest, TheHandlerOfAClientSecretsDocumentReceivesTheAuthorizationURL) {
  // Captured by reference in the handler, so it is declared before the options and credentials
  // that may hold that handler.
  std::vector<std::string> urls;
  DetectOptions opts{.Scopes = {"s1"},
                     .CredentialsJSON = ClientSecrets("installed", {"http://127.0.0.1:9/cb", "http://127.0.0.1:8/other"})};
  opts.AuthHandlerOptions = AuthorizationHandlerOptions{
      .Handler = [&urls](const std::string& url) -> base::Result<AuthorizationResponse> {
        urls.push_back(url);
        return base::Fail(base::Error("user declined"));
      },
      .State = "st"};
  auto creds = DetectDefault(&opts);
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  EXPECT_EQ((*creds)->JSON(), opts.CredentialsJSON);
  auto token = (*creds)->Token(base::Background());
  ASSERT_FALSE(token.has_value());
  // Searches for the text instead of comparing the whole message, which leaves room for words
  // added around the handler's error.
  EXPECT_NE(token.error().message().find("user declined"), std::string::npos) << token.error().message();
  ASSERT_EQ(urls.size(), 1u);
  const std::string& url = urls[0];
  EXPECT_TRUE(url.starts_with("https://accounts.example/auth?")) << url;
  // The redirect must be the first of the two listed, port 9 and not 8, in percent-encoded form:
  // ":" becomes %3A and "/" becomes %2F.
  for (std::string_view part : {"client_id=cid", "redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcb", "scope=s1", "state=st"}) {
    EXPECT_NE(url.find(part), std::string::npos) << part << " in " << url;
  }
  // The client secret must not be part of a URL that is handed to the user.
  EXPECT_EQ(url.find("csecret"), std::string::npos) << url;
}

// Follows one token through the whole chain: the subject token is read from a file, exchanged for
// "exchanged", and that token is then used to obtain "impersonated".
TEST_F(DetectTest, AnExternalAccountFileOfTheEnvironmentExchangesAndImpersonates) {
  // The file ends in a newline, while the exchange below is set up with the text without it.
  Write(dir_.Path("subject"), "subject-from-file\n");
  // The exchange is set up with the platform scope, not the caller's. The caller's scope belongs
  // to the impersonation request, checked at the end.
  auto sts = cloud::testing::StartSTSExchange({.scope = deployment::CloudPlatformScope(),
                                               .subject_token = "subject-from-file",
                                               .basic = std::pair<std::string, std::string>{"cid", "csecret"},
                                               .access_token = "exchanged"});
  ASSERT_TRUE(sts.has_value()) << sts.error().message();
  cloud::testing::LoopbackServer iam;
  iam.Script({{.body = R"({"accessToken": "impersonated", "expireTime": "2099-01-01T00:00:00Z"})"}});
  // Starts from the stock document and points its token, impersonation and subject sources at this
  // test's own servers and file.
  nlohmann::json doc = nlohmann::json::parse(ReadSource("src/cloud/auth/internal/credsfile/testdata/external_account.json"));
  doc["token_url"] = (*sts)->URL("/v1/token");
  doc["service_account_impersonation_url"] = iam.URL("/v1/projects/-/serviceAccounts/sa@p.example:generateAccessToken");
  doc["credential_source"] = {{"file", dir_.Path("subject")}};
  doc.erase("workforce_pool_user_project");
  Write(dir_.Path("external.json"), doc.dump());
  ScopedEnv env("HALVANE_APPLICATION_CREDENTIALS", dir_.Path("external.json"));

  DetectOptions opts{.Scopes = {"https://scopes.example/a"}};
  auto creds = DetectDefault(&opts);
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  auto tok = (*creds)->Token(base::Background());
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_EQ(tok->Value, "impersonated");
  EXPECT_EQ((*creds)->UniverseDomain(base::Background()).value(), "example.test");
  const auto calls = iam.Requests();
  ASSERT_EQ(calls.size(), 1u);
  // The impersonation call must authenticate with the token from the exchange, which proves the
  // order of the two steps.
  EXPECT_EQ(calls[0].header.Get("Authorization"), "Bearer exchanged");
  const auto body = nlohmann::json::parse(calls[0].body);
  EXPECT_EQ(body["scope"], nlohmann::json({"https://scopes.example/a"}));
  EXPECT_EQ(body["lifetime"], "2800s");
}

}  // namespace
}  // namespace cloud::auth::credentials
