// The client-certificate providers: configuration files in a temporary folder, handshakes with
// `openssl s_server -Verify 1` and the local CA through the HTTP transport, the test signer
// program for the signer, /bin/sh scripts as Sekvora commands, a fake clock for expiry.
#include "cloud/auth/internal/cert/cert.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/testutil/child.h"
#include "base/testutil/temp_dir.h"
#include "cloud/auth/internal/cert/testing/testing.h"
#include "cloud/platform/http/body.h"
#include "cloud/platform/http/request.h"
#include "cloud/platform/process/process.h"
#include "cloud/testing/external_peers.h"
#include "cloud/testing/local_ca.h"
#include "cloud/testing/scoped_env.h"
#include "crypto/pem.h"

namespace cloud::auth::internal::cert {
namespace {

namespace http = platform::http;
using base::testutil::TempDir;
using cloud::testing::IssueTestCertificate;
using cloud::testing::ScopedEnv;
using cloud::testing::TestCA;

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string WorkloadConfig(const std::filesystem::path& dir, const std::string& cert, const std::string& key,
                           nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json config = extra;
  config["cert_configs"]["workload"] = {{"cert_path", cert}, {"key_path", key}};
  const std::filesystem::path path = dir / "certificate_config.json";
  Write(path, config.dump());
  return path.string();
}

// One GET through a new transport (a full handshake each time) that trusts the local CA and
// presents what `provider` gives; the s_server page describes the session.
base::Result<std::string> Fetch(const std::string& url, const Provider& provider) {
  http::TransportOptions o;
  o.proxy = nullptr;
  o.root_cas_pem = TestCA().ca_pem;
  o.client_certificate = provider;
  http::Transport transport(o);
  auto resp = transport.RoundTrip(http::NewRequest(nullptr, "GET", url).value());
  if (!resp) return base::Fail(resp.error());
  auto body = http::ReadAll(*resp->body);
  (void)resp->body->Close();
  return body;
}

std::string Subject(const base::Result<http::ClientCertificate>& cert) {
  if (!cert) return "error: " + cert.error().message();
  if (cert->chain.empty()) return "no certificate";
  return cert->chain.front().Subject();
}

TEST(ParseCertConfigText, PresenceRules) {
  const char* kUnavailable = "unavailable";
  const char* kSigner = "signer";
  struct Case {
    const char* json;
    const char* want;  // kSigner, kUnavailable, "cert|key" for a workload, or an error's text
  } cases[] = {
      {R"({"cert_configs": {"workload": null}})", kUnavailable},
      {R"({"cert_configs": {"windows_store": null}, "libs": {}})", kSigner},
      {R"({"cert_configs": {"workload": null, "pkcs11": {}}, "libs": null})", kSigner},
      {R"({"cert_configs": {"macos_keychain": 1}, "libs": 0, "other": []})", kSigner},
      {R"({"cert_configs": {"pkcs11": {}}})", kUnavailable},
      {R"({"cert_configs": {}, "libs": {}})", kUnavailable},
      {R"({"libs": {"ecp": "/bin/signer"}})", kUnavailable},
      {R"({"cert_configs": null, "libs": {}})", kUnavailable},
      {"null", kUnavailable},
      {"{}", kUnavailable},
      // A complete workload wins over a key store.
      {R"({"cert_configs": {"workload": {"cert_path": "c.pem", "key_path": "k.pem"}, "pkcs11": {}}, "libs": {}})",
       "c.pem|k.pem"},
      {R"({"cert_configs": {"workload": {"key_path": "k.pem"}}})",
       "certificate configuration is missing the certificate file location"},
      {R"({"cert_configs": {"workload": {"cert_path": "c.pem", "key_path": null}}, "libs": {}})",
       "certificate configuration is missing the key file location"},
      {R"({"cert_configs": {"workload": {}, "windows_store": {}}, "libs": {}})",
       "certificate configuration is missing the certificate file location"},
  };
  for (const Case& c : cases) {
    auto got = internal::ParseCertConfigText(c.json);
    std::string text;
    if (!got) {
      text = base::Is(got.error(), kErrCertificateSourceUnavailable) ? kUnavailable : got.error().message();
    } else {
      text = got->signer ? kSigner : got->cert_path + "|" + got->key_path;
      if (got->signer) {
        EXPECT_TRUE(got->cert_path.empty() && got->key_path.empty()) << c.json;
      }
    }
    EXPECT_EQ(text, c.want) << c.json;
  }
  // Broken documents are errors of their own, never "not set up".
  for (const char* broken : {"", "{", R"({"cert_configs": "x"})", R"({"cert_configs": {"workload": 1}})",
                             R"({"cert_configs": {"workload": {"cert_path": 7}}})", "[]"}) {
    auto got = internal::ParseCertConfigText(broken);
    ASSERT_FALSE(got) << broken;
    EXPECT_FALSE(base::Is(got.error(), kErrCertificateSourceUnavailable)) << broken << ": " << got.error().message();
  }
}

TEST(CertConfigFile, LocationAndFileErrors) {
  TempDir dir;
  const std::string missing = (dir.path() / "missing.json").string();
  EXPECT_FALSE(IsECPConfig(missing));
  auto path = GetFileBasedCertificatePath(missing);
  ASSERT_FALSE(path);
  EXPECT_TRUE(base::Is(path.error(), kErrCertificateSourceUnavailable)) << path.error().message();
  auto provider = NewWorkloadX509CertProvider(missing);
  ASSERT_FALSE(provider);
  EXPECT_TRUE(base::Is(provider.error(), kErrCertificateSourceUnavailable));

  // A folder opens but does not read: that is an error, not an absent file.
  auto folder = GetFileBasedCertificatePath(dir.path().string());
  ASSERT_FALSE(folder);
  EXPECT_FALSE(base::Is(folder.error(), kErrCertificateSourceUnavailable)) << folder.error().message();
  EXPECT_FALSE(IsECPConfig(dir.path().string()));

  const std::string signer = (dir.path() / "signer.json").string();
  Write(signer, R"({"cert_configs": {"pkcs11": {}}, "libs": {}})");
  EXPECT_TRUE(IsECPConfig(signer));
  auto none = GetFileBasedCertificatePath(signer);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "enterprise certificate proxy is enabled, certificate path is not available");

  const std::string workload = WorkloadConfig(dir.path(), "/certs/leaf.pem", "/certs/leaf.key");
  EXPECT_FALSE(IsECPConfig(workload));
  EXPECT_EQ(GetFileBasedCertificatePath(workload).value_or("error"), "/certs/leaf.pem");

  // The argument, else the environment, else the default in the well-known folder.
  {
    ScopedEnv env("HALVANE_API_CERTIFICATE_CONFIG", workload);
    EXPECT_EQ(GetConfigFilePath("given.json"), "given.json");
    EXPECT_EQ(GetConfigFilePath(""), workload);
    EXPECT_EQ(GetFileBasedCertificatePath("").value_or("error"), "/certs/leaf.pem");
  }
  ScopedEnv env("HALVANE_API_CERTIFICATE_CONFIG", "");
  ScopedEnv appdata("APPDATA", dir.path().string());
  EXPECT_EQ(GetConfigFilePath(""), (dir.path() / "halvcloud" / "certificate_config.json").string());
  auto no_default = GetFileBasedCertificatePath("");
  ASSERT_FALSE(no_default);
  EXPECT_TRUE(base::Is(no_default.error(), kErrCertificateSourceUnavailable)) << no_default.error().message();
}

TEST(WorkloadProvider, SServerSeesTheFilesCertificateAndItsReplacement) {
  TempDir dir;
  const auto one = IssueTestCertificate("EC", "workload-one");
  const auto two = IssueTestCertificate("RSA", "workload-two");
  const std::filesystem::path cert = dir.path() / "leaf.pem", key = dir.path() / "leaf.key";
  Write(cert, one.cert_pem);
  Write(key, one.key_pem);
  // "libs" and a key store beside a complete workload: the signer, which would leave a mark,
  // is never started.
  const std::filesystem::path mark = dir.path() / "signer-started";
  const std::filesystem::path signer = dir.path() / "signer.sh";
  Write(signer, "#!/bin/sh\ntouch '" + mark.string() + "'\n");
  std::filesystem::permissions(signer, std::filesystem::perms::owner_all);
  const std::string config = WorkloadConfig(dir.path(), cert.string(), key.string(),
                                            {{"cert_configs", {{"pkcs11", {}}}}, {"libs", {{"ecp", signer.string()}}}});

  auto provider = NewWorkloadX509CertProvider(config);
  ASSERT_TRUE(provider) << provider.error().message();
  auto peer = cloud::testing::StartSServer({"-Verify", "1"});
  ASSERT_TRUE(peer) << peer.error().message();
  auto page = Fetch(peer->URL("/"), *provider);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_NE(page->find("CN=workload-one"), std::string::npos) << *page;

  // Replaced on disk: the next handshake presents the new pair.
  Write(cert, two.cert_pem);
  Write(key, two.key_pem);
  page = Fetch(peer->URL("/"), *provider);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_NE(page->find("CN=workload-two"), std::string::npos) << *page;
  EXPECT_FALSE(std::filesystem::exists(mark));

  // A pair that no longer loads fails the call; nothing of the last good one is kept.
  Write(key, one.key_pem);
  auto mismatched = (*provider)();
  EXPECT_FALSE(mismatched);
  std::filesystem::remove(key);
  auto gone = (*provider)();
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().message().find(key.string()), std::string::npos) << gone.error().message();
}

TEST(EnterpriseProvider, TheSignerConfigurationPresentsTheSignersCertificate) {
  TempDir dir;
  const auto cert = IssueTestCertificate("EC", "ecp-leaf");
  const nlohmann::json config = {
      {"cert_configs", {{"windows_store", nullptr}}},
      {"libs", {{"ecp", base::testutil::BuiltProgram("certsigner_test_signer")}}},
      {"test_signer", {{"chain", cert.cert}, {"key", cert.key}}}};
  const std::filesystem::path path = dir.path() / "config.json";
  Write(path, config.dump());

  // The workload constructor follows the configuration to the signer.
  auto provider = NewWorkloadX509CertProvider(path.string());
  ASSERT_TRUE(provider) << provider.error().message();
  auto peer = cloud::testing::StartSServer({"-Verify", "1"});
  ASSERT_TRUE(peer) << peer.error().message();
  auto page = Fetch(peer->URL("/"), *provider);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_NE(page->find("CN=ecp-leaf"), std::string::npos) << *page;
  auto presented = (*provider)();
  ASSERT_TRUE(presented) << presented.error().message();
  EXPECT_EQ(presented->key, nullptr);
  EXPECT_NE(presented->delegated_key, nullptr);

  // A signer that is named but fails to start is no source.
  for (const std::string& ecp : {(dir.path() / "no-such-signer").string(), std::string("/bin/false")}) {
    Write(path, nlohmann::json({{"cert_configs", {{"pkcs11", {}}}}, {"libs", {{"ecp", ecp}}}}).dump());
    auto failed = NewEnterpriseCertificateProxyProvider(path.string());
    ASSERT_FALSE(failed) << ecp;
    EXPECT_TRUE(base::Is(failed.error(), kErrCertificateSourceUnavailable)) << ecp << ": " << failed.error().message();
  }
}

// The Sekvora command as a shell script: each run adds one to dir/count, writes its arguments
// line by line to dir/args.<run>, and prints dir/out.<run>, or fails when there is none.
std::string SekvoraFile(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  const std::filesystem::path script = dir / "provider.sh";
  Write(script,
        "#!/bin/sh\n"
        "dir='" + dir.string() + "'\n"
        "n=$(( $(cat \"$dir/count\" 2>/dev/null || echo 0) + 1 ))\n"
        "echo $n > \"$dir/count\"\n"
        "printf '%s\\n' \"$@\" > \"$dir/args.$n\"\n"
        "echo 'complaint' >&2\n"
        "[ -f \"$dir/out.$n\" ] || exit 4\n"
        "cat \"$dir/out.$n\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  nlohmann::json cmd = nlohmann::json::array({script.string()});
  for (const std::string& a : args) cmd.push_back(a);
  Write(dir / "metadata.json", nlohmann::json({{"cert_provider_command", cmd}}).dump());
  return (dir / "metadata.json").string();
}

int Runs(const std::filesystem::path& dir) {
  const std::string count = Slurp(dir / "count");
  return count.empty() ? 0 : std::stoi(count);
}

TEST(SekvoraProvider, ExpandsEachRunAfreshAndRunsAgainOnlyAfterExpiry) {
  TempDir dir;
  const auto first = IssueTestCertificate("EC", "sekvora-first");
  const auto second = IssueTestCertificate("EC", "sekvora-second");
  Write(dir.path() / "out.1", first.cert_pem + first.key_pem);
  Write(dir.path() / "out.3", second.cert_pem + second.key_pem);
  const auto end = crypto::Certificate::ParseDer(crypto::FirstPemBlock(first.cert_pem).value().der).value().NotAfter().value();

  ScopedEnv v("CERTPROV_TEST_V", "$CERTPROV_TEST_W");
  ScopedEnv w("CERTPROV_TEST_W", "expanded twice");
  auto clock = std::make_shared<base::FakeClock>(end - std::chrono::seconds(10));
  auto provider = NewSekvoraProvider(SekvoraFile(dir.path(), {"$CERTPROV_TEST_V", "${CERTPROV_TEST_V}!", "$NO_SUCH_CERTPROV_VAR."}), clock);
  ASSERT_TRUE(provider) << provider.error().message();

  EXPECT_EQ(Subject((*provider)()), "CN=sekvora-first");
  clock->Advance(std::chrono::seconds(10));  // the last instant of validity still counts
  EXPECT_EQ(Subject((*provider)()), "CN=sekvora-first");
  EXPECT_EQ(Runs(dir.path()), 1);

  // Expired: the command runs again; it fails (its standard error is not the message), and the
  // kept certificate stays kept, as a clock set back shows.
  clock->Advance(std::chrono::seconds(1));
  EXPECT_EQ(Subject((*provider)()), "error: exit status 4");
  EXPECT_EQ(Runs(dir.path()), 2);
  clock->Set(end - std::chrono::seconds(1));
  EXPECT_EQ(Subject((*provider)()), "CN=sekvora-first");
  EXPECT_EQ(Runs(dir.path()), 2);

  clock->Set(end + std::chrono::seconds(1));
  EXPECT_EQ(Subject((*provider)()), "CN=sekvora-second");
  EXPECT_EQ(Runs(dir.path()), 3);

  // Every run sees the variable's value, and a value holding "$X" is never expanded again.
  const std::string want = "$CERTPROV_TEST_W\n$CERTPROV_TEST_W!\n.\n";
  for (int run = 1; run <= 3; ++run) EXPECT_EQ(Slurp(dir.path() / ("args." + std::to_string(run))), want) << run;
}

TEST(SekvoraProvider, MetadataFileCases) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* contents;  // nullptr: no file
    const char* want;      // "unavailable", or the error's text with PATH for the file's path
  } cases[] = {
      {"missing", nullptr, "unavailable"},
      {"not-json", "{", "cert: could not parse JSON in \"PATH\": "},
      {"empty-command", R"({"cert_provider_command": []})", "cert: invalid config in \"PATH\": empty cert_provider_command"},
      {"no-command", R"({"other": 1})", "cert: invalid config in \"PATH\": empty cert_provider_command"},
  };
  for (const Case& c : cases) {
    const std::string path = (dir.path() / c.name).string();
    if (c.contents != nullptr) Write(path, c.contents);
    auto got = NewSekvoraProvider(path);
    ASSERT_FALSE(got) << c.name;
    std::string text = base::Is(got.error(), kErrCertificateSourceUnavailable) ? "unavailable" : got.error().message();
    std::string want = c.want;
    if (auto at = want.find("PATH"); at != std::string::npos) want.replace(at, 4, path);
    EXPECT_TRUE(text.starts_with(want)) << c.name << ": " << text;
  }
  // A folder where the file should be cannot be read: not set up either.
  auto folder = NewSekvoraProvider(dir.path().string());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(base::Is(folder.error(), kErrCertificateSourceUnavailable)) << folder.error().message();
}

class DefaultProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetDefaultProvider(); }
  void TearDown() override { testing::ResetDefaultProvider(); }
  TempDir dir_;
};

TEST_F(DefaultProviderTest, ABrokenWorkloadIsFinalAndKept) {
  const std::string config = WorkloadConfig(dir_.path(), "/certs/leaf.pem", "");
  ScopedEnv env("HALVANE_API_CERTIFICATE_CONFIG", config);
  auto got = DefaultProvider();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "certificate configuration is missing the key file location");
  // Mended afterwards: the process keeps its first answer.
  const auto leaf = IssueTestCertificate("EC", "default-leaf");
  WorkloadConfig(dir_.path(), leaf.cert, leaf.key);
  auto again = DefaultProvider();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "certificate configuration is missing the key file location");

  testing::ResetDefaultProvider();
  auto mended = DefaultProvider();
  ASSERT_TRUE(mended) << mended.error().message();
  ASSERT_TRUE(*mended);
  EXPECT_EQ(Subject((*mended)()), "CN=default-leaf");
}

TEST_F(DefaultProviderTest, NothingConfiguredIsNoProviderAndNoError) {
  auto home = platform::process::CurrentUserHomeDir();
  if (home && std::filesystem::exists(*home + "/.sekvora/context_aware_metadata.json")) {
    GTEST_SKIP() << "this account has a Sekvora file";
  }
  ScopedEnv env("HALVANE_API_CERTIFICATE_CONFIG", (dir_.path() / "none.json").string());
  auto got = DefaultProvider();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_FALSE(*got);
}

TEST_F(DefaultProviderTest, ASignerThatNeverAnswersHoldsUpNoOtherSearch) {
  // The signer notes its process id and sleeps, reading nothing and answering nothing.
  const std::filesystem::path script = dir_.path() / "silent.sh", pid_file = dir_.path() / "silent.pid";
  Write(script, "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 600\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const std::filesystem::path silent = dir_.path() / "silent.json";
  Write(silent, nlohmann::json({{"cert_configs", {{"pkcs11", {}}}}, {"libs", {{"ecp", script.string()}}}}).dump());
  std::optional<ScopedEnv> env;
  env.emplace("HALVANE_API_CERTIFICATE_CONFIG", silent.string());

  base::Result<Provider> first = base::Fail(base::Error("not searched"));
  std::thread searching([&] { first = DefaultProvider(); });
  while (!std::filesystem::exists(pid_file) || Slurp(pid_file).empty()) std::this_thread::yield();
  const pid_t signer = std::stoi(Slurp(pid_file));

  // While the first search waits on the signer, another finds the workload certificate.
  const auto leaf = IssueTestCertificate("EC", "meanwhile-leaf");
  env.emplace("HALVANE_API_CERTIFICATE_CONFIG", WorkloadConfig(dir_.path(), leaf.cert, leaf.key));
  auto second = DefaultProvider();
  ASSERT_TRUE(second) << second.error().message();
  ASSERT_TRUE(*second);
  EXPECT_EQ(Subject((*second)()), "CN=meanwhile-leaf");

  // The first search, ended with its signer, keeps to the answer already stored.
  ::kill(signer, SIGKILL);
  searching.join();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(*first);
  EXPECT_EQ(Subject((*first)()), "CN=meanwhile-leaf");
}

}  // namespace
}  // namespace cloud::auth::internal::cert
