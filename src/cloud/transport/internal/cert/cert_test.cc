// The certificate sources against real peers: `openssl s_server -Verify 1` (TLS 1.2 and 1.3)
// with the local CA, reached through the HTTP transport; the Sekvora command as a /bin/sh script
// that counts its runs and records its arguments; a signer key held by the test.
#include "cloud/transport/internal/cert/cert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/testutil/child.h"
#include "base/testutil/temp_dir.h"
#include "cloud/platform/http/body.h"
#include "cloud/platform/http/request.h"
#include "cloud/testing/external_peers.h"
#include "cloud/testing/local_ca.h"
#include "cloud/testing/loopback_server.h"
#include "cloud/transport/internal/cert/signer.h"
#include "cloud/transport/internal/cert/testing/testing.h"
#include "cloud/testing/scoped_env.h"
#include "crypto/key_pair.h"
#include "crypto/pem.h"
#include "crypto/signature.h"

namespace cloud::transport::internal::cert {
namespace {

namespace http = platform::http;
using cloud::testing::TestCA;
using base::testutil::TempDir;
using ::cloud::testing::ScopedEnv;

// A file that is missing or can't be opened gives an empty string, not an error. Runs relies on
// this to read "no count file yet" as zero runs.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// line starts a child process or a source that reads it. An existing file is replaced.
void Write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// The Sekvora command as a shell script in `dir`: each run adds one to dir/count, writes its
// arguments after the first one line by line to dir/args.<run>, and prints dir/out.<run>, or
// dir/out when there is no file for its run.
std::string ProviderScript(const std::filesystem::path& dir) {
  const std::filesystem::path script = dir / "provider.sh";
  // The first argument is the folder and `shift` drops it, so "$@" holds just the arguments under
  // test. A missing count file reads as 0, which makes the first run number 1 and lets out.1
  // answer it.
  Write(script,
        "#!/bin/sh\n"
        "dir=$1; shift\n"
        "n=$(( $(cat \"$dir/count\" 2>/dev/null || echo 0) + 1 ))\n"
        "echo $n > \"$dir/count\"\n"
        "printf '%s\\n' \"$@\" > \"$dir/args.$n\"\n"
        "if [ -f \"$dir/out.$n\" ]; then cat \"$dir/out.$n\"; else cat \"$dir/out\"; fi\n");
  // The source starts the command directly, without a shell, so the file needs its execute bit and
  // its "#!" line.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script.string();
}

// After two runs the file holds "2" and a newline; stoi stops at the newline and gives 2.
int Runs(const std::filesystem::path& dir) {
  const std::string count = Slurp(dir / "count");
  return count.empty() ? 0 : std::stoi(count);
}

// A Sekvora metadata file whose command is the provider script with `args`.
std::string MetadataFile(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  // The JSON is put together without escaping, so neither the folder nor an argument may hold a
  // quote or a backslash. With folder /t and the argument a, the command becomes
  // ["/t/provider.sh", "/t", "a"]. A "$" in an argument reaches the source as written and is
  // expanded there at each run.
  std::string json = "{\"cert_provider_command\": [\"" + ProviderScript(dir) + "\", \"" + dir.string() + "\"";
  for (const std::string& a : args) json += ", \"" + a + "\"";
  json += "]}";
  Write(dir / "metadata.json", json);
  return (dir / "metadata.json").string();
}

// One GET through a new transport (so every call is a full handshake, never a resumed one)
// that trusts `roots` and presents what `source` gives.
base::Result<std::string> Fetch(const std::string& url, const SourcePtr& source, const std::string& roots = TestCA().ca_pem) {
  http::TransportOptions o;
  o.proxy = nullptr;
  o.root_cas_pem = roots;
  o.client_certificate = HTTPClientCertificate(source);
  http::Transport transport(o);
  auto resp = transport.RoundTrip(http::NewRequest(nullptr, "GET", url).value());
  // A failed handshake comes back as an error value instead of failing the test here, so callers
  // can also check for a refusal.
  if (!resp) return base::Fail(resp.error());
  // Under TLS 1.3 the client finishes its side of the handshake before the server has judged the
  // client certificate, so a refusal may show up only while reading. The result of the read is
  // therefore returned as it is, error included.
  auto body = http::ReadAll(*resp->body);
  (void)resp->body->Close();
  return body;
}

// A certificate for the local CA's client key with subject CN=<cn>, valid for `days` days.
std::string ClientCertificate(const std::filesystem::path& dir, const std::string& cn, int days) {
  const auto& ca = TestCA();
  // The file names come from `cn`, so two certificates made in one folder need different names.
  const std::string csr = (dir / (cn + ".csr")).string(), pem = (dir / (cn + ".pem")).string();
  // Every certificate made here is for the same client key, which is why the tests can put
  // TestCA().client_key_pem after any of them. The checks are EXPECT because ASSERT can't be used
  // in a function that returns a value.
  EXPECT_EQ(base::testutil::RunChild({"openssl", "req", "-new", "-key", ca.client_key, "-subj", "/CN=" + cn, "-out", csr}).exit_code, 0);
  // The serial number is built from `days`: 1 gives 0x1abc and 2 gives 0x2abc. Certificates of
  // this CA made with different lifetimes therefore get different serials.
  EXPECT_EQ(base::testutil::RunChild({"openssl", "x509", "-req", "-in", csr, "-CA", ca.ca_cert, "-CAkey", ca.dir + "/ca.key",
                                      "-set_serial", "0x" + std::to_string(days) + "abc", "-days", std::to_string(days),
                                      "-out", pem})
                .exit_code,
            0);
  return Slurp(pem);
}

TEST(SekvoraSource, SServerSeesTheCommandsCertificateOverTls12And13) {
  TempDir dir;
  // Certificate and key go into one output because the source parses the same bytes once for the
  // chain and once for the key.
  Write(dir.path() / "out", TestCA().client_cert_pem + TestCA().client_key_pem);
  auto source = NewSekvoraSource(MetadataFile(dir.path(), {}));
  ASSERT_TRUE(source) << source.error().message();
  // Each version gets a server of its own that speaks only that version, while the source is
  // shared, so the second handshake meets the certificate kept from the first.
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    auto peer = cloud::testing::StartSServer({"-Verify", "1", version});
    ASSERT_TRUE(peer) << peer.error().message();
    auto page = Fetch(peer->URL("/"), *source);
    ASSERT_TRUE(page) << version << ": " << page.error().message();
    // The server's page reports the certificate it was shown, so this checks what arrived at the
    // peer and not merely what the source returned.
    EXPECT_NE(page->find("CN=halvane-test-client"), std::string::npos) << version << ": " << *page;
  }
  // The certificate is valid for years: one run served both handshakes.
  EXPECT_EQ(Runs(dir.path()), 1);
}

TEST(SekvoraSource, RunsAgainOnlyOnceTheLeafHasExpiredAndExpandsACopyEachRun) {
  TempDir dir;
  const std::string first = ClientCertificate(dir.path(), "first", 1);
  const std::string second = ClientCertificate(dir.path(), "second", 2);
  // out.1 answers the first run alone; run 2 and later find no numbered file and print `out`. The
  // subject seen by the server thus tells which run its certificate came from.
  Write(dir.path() / "out.1", first + TestCA().client_key_pem);
  Write(dir.path() / "out", second + TestCA().client_key_pem);
  // The end time is read from the certificate itself, because openssl counts the day from the
  // moment it signs.
  const auto first_end = crypto::Certificate::ParseDer(crypto::FirstPemBlock(first).value().der).value().NotAfter().value();

  // The value of one variable looks like a reference to the other. If the source expanded its
  // stored command in place, the second run would turn "$CERT_TEST_W" into "expanded twice".
  ScopedEnv v("CERT_TEST_V", "$CERT_TEST_W");
  ScopedEnv w("CERT_TEST_W", "expanded twice");
  // Only the source sees this clock. The server checks validity against real time, where both
  // certificates are still good, so the handshakes succeed even after the fake clock has passed
  // the first one's end.
  auto clock = std::make_shared<base::FakeClock>(first_end - std::chrono::seconds(30));
  // The four arguments cover a plain reference, a braced one with text after it, a lone "$" that
  // stays, and an unset variable that becomes empty. The name in the last one ends at the dot,
  // which isn't a name character, so "." remains.
  auto source = NewSekvoraSource(MetadataFile(dir.path(), {"$CERT_TEST_V", "${CERT_TEST_V}!", "$", "$NO_SUCH_VAR_HERE."}), clock);
  ASSERT_TRUE(source) << source.error().message();
  auto peer = cloud::testing::StartSServer({"-Verify", "1"});
  ASSERT_TRUE(peer) << peer.error().message();

  // The advances add up: the handshakes happen 30 seconds and 1 second before the first
  // certificate's end, then 1 and 61 seconds after it. The second certificate lasts about a day
  // longer, so the last step still finds it valid and `runs` stays at 2.
  struct Step {
    std::chrono::seconds advance;
    const char* subject;
    int runs;
  } steps[] = {
      {std::chrono::seconds(0), "CN=first", 1},
      {std::chrono::seconds(29), "CN=first", 1},  // the last second of validity still counts
      {std::chrono::seconds(2), "CN=second", 2},  // the first handshake after the end runs again
      {std::chrono::seconds(60), "CN=second", 2},
  };
  for (const Step& step : steps) {
    clock->Advance(step.advance);
    // Fetch makes a new transport each time, so every step asks the source for a certificate; a
    // resumed session could skip that and hide a missing run.
    auto page = Fetch(peer->URL("/"), *source);
    ASSERT_TRUE(page) << step.subject << ": " << page.error().message();
    EXPECT_NE(page->find(step.subject), std::string::npos) << *page;
    EXPECT_EQ(Runs(dir.path()), step.runs) << step.subject;
  }
  // A value holding "$X" arrives as it is, on the second run as on the first.
  const std::string want = "$CERT_TEST_W\n$CERT_TEST_W!\n$\n.\n";
  // The script's printf puts each argument on its own line, so the four lines of `want` stand for
  // the four arguments in order.
  EXPECT_EQ(Slurp(dir.path() / "args.1"), want);
  EXPECT_EQ(Slurp(dir.path() / "args.2"), want);
}

TEST(SekvoraSource, ConcurrentHandshakesShareOneRun) {
  TempDir dir;
  Write(dir.path() / "out", TestCA().client_cert_pem + TestCA().client_key_pem);
  auto source = NewSekvoraSource(MetadataFile(dir.path(), {})).value();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  // The source holds its lock for the whole call, so one thread runs the command while the others
  // wait and then find the certificate it kept.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // An empty request is enough, since this source doesn't look at what the server asked for.
      auto cert = source->GetClientCertificate(CertificateRequestInfo{});
      // The output holds a single certificate, hence a chain of 1. Threads only count successes;
      // the assertions stay on the test's own thread.
      if (cert && cert->chain.size() == 1 && cert->key != nullptr) ++ok;
    });
  }
  // Both the counter and the script's count file are read only after every thread has finished.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(Runs(dir.path()), 1);
}

TEST(SekvoraSource, CommandFailuresFailTheHandshakeAndAreTriedAgain) {
  TempDir dir;
  const std::string metadata = MetadataFile(dir.path(), {});
  // Making the source reads the metadata file but doesn't run the command, so the outputs can be
  // written afterwards.
  auto source = NewSekvoraSource(metadata).value();
  // The script still exits with status 0 on this run, so the failure has to come from parsing its
  // output.
  Write(dir.path() / "out.1", "no PEM here\n");
  Write(dir.path() / "out", TestCA().client_cert_pem + TestCA().client_key_pem);

  auto bad = source->GetClientCertificate(CertificateRequestInfo{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "crypto: no CERTIFICATE PEM block in the certificate input");
  // The failed run kept no certificate, so this call runs the command again and gets `out`, which
  // brings the count to 2.
  auto good = source->GetClientCertificate(CertificateRequestInfo{});
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ(Runs(dir.path()), 2);

  // A command that starts but exits with a non-zero status is reported by its exit error, and its
  // output isn't parsed.
  Write(dir.path() / "fail.json", "{\"cert_provider_command\": [\"/bin/sh\", \"-c\", \"exit 3\"]}");
  auto failing = NewSekvoraSource((dir.path() / "fail.json").string()).value()->GetClientCertificate({});
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message(), "exit status 3");
  // A program that doesn't exist is no error when the source is made; it shows at the first
  // request for a certificate.
  Write(dir.path() / "missing.json", "{\"cert_provider_command\": [\"" + (dir.path() / "nothing").string() + "\"]}");
  EXPECT_FALSE(NewSekvoraSource((dir.path() / "missing.json").string()).value()->GetClientCertificate({}));
}

TEST(DefaultSource, SekvoraFileCases) {
  TempDir home;
  // The default metadata path is built from HOME, so this keeps the test away from the real user's
  // file.
  ScopedEnv home_env("HOME", home.path().string());
  const std::filesystem::path folder = home.path() / ".sekvora";
  const std::string path = (folder / "context_aware_metadata.json").string();
  // Three outcomes are told apart: a missing file means no source, a usable file gives one, and
  // anything else is an error. Only the start of an error's text is given, because the rest comes
  // from the JSON parser or the system.
  struct Case {
    const char* name;
    const char* contents;  // nullptr: no file
    bool directory;        // the file's place is a folder
    std::string want;      // "" for no source and no error, "source" for a source
  } cases[] = {
      {"no file", nullptr, false, ""},
      {"a command", "{\"cert_provider_command\": [\"/bin/true\"], \"other\": 1}", false, "source"},
      {"a command in capitals", "{\"CERT_PROVIDER_COMMAND\": [\"/bin/true\"]}", false, "source"},
      {"invalid JSON", "{\"cert_provider_command\": [", false, "cert: could not parse JSON in \"" + path + "\": "},
      {"wrong type", "{\"cert_provider_command\": \"/bin/true\"}", false, "cert: could not parse JSON in \"" + path + "\": "},
      {"empty command", "{\"cert_provider_command\": []}", false,
       "cert: invalid config in \"" + path + "\": empty cert_provider_command"},
      {"no command", "{}", false, "cert: invalid config in \"" + path + "\": empty cert_provider_command"},
      {"unreadable", nullptr, true, "read " + path + ": "},
  };
  for (const Case& c : cases) {
    // An earlier case may have left a file or a folder at `path`, so each case starts from an
    // empty folder.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (c.contents != nullptr) Write(path, c.contents);
    // Reading a folder fails with something other than "does not exist", so it must be reported as
    // an error and not taken as "no source".
    if (c.directory) std::filesystem::create_directories(path);
    // DefaultSource keeps its answer, so without this each case after the first would see the
    // first one's result.
    testing::ResetDefaultSource();
    auto got = DefaultSource();
    if (c.want.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      // Success with a null pointer is how DefaultSource says that nothing is configured.
      EXPECT_EQ(*got, nullptr) << c.name;
    } else if (c.want == "source") {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_NE(*got, nullptr) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().message().starts_with(c.want)) << c.name << ": " << got.error().message();
      // The answer is kept for the process: repairing the file changes nothing.
      Write(path, "{\"cert_provider_command\": [\"/bin/true\"]}");
      auto later = DefaultSource();
      ASSERT_FALSE(later) << c.name;
      EXPECT_EQ(later.error(), got.error()) << c.name;
    }
  }
  // The kept answer belongs to the whole process, so it is dropped before later tests ask for it.
  testing::ResetDefaultSource();
}

// A signer that holds a P-256 key in this process and counts its signatures.
class FakeSigner final : public SignerKey {
 public:
  FakeSigner(std::vector<base::Bytes> chain, crypto::PrivateKey key) : chain_(std::move(chain)), key_(std::move(key)) {}
  std::vector<base::Bytes> CertificateChain() const override { return chain_; }
  // MarshalPkix gives the DER SubjectPublicKeyInfo that SignerKey::Public promises.
  base::Bytes Public() const override { return key_.Public().MarshalPkix(); }
  base::Result<base::Bytes> Sign(base::ByteView digest, const SignerOpts& opts) const override {
    // Counted before the hash is checked, so a refused request counts as well. `opts.pss` plays no
    // part, as it applies to RSA keys only.
    ++signatures;
    if (!opts.hash) return base::Fail(base::Error("fake signer: no hash"));
    return crypto::SignDigest(key_, *opts.hash, digest);
  }
  // Mutable because Sign is const, and atomic because a SignerKey may be used from several threads
  // at once.
  mutable std::atomic<int> signatures{0};

 private:
  std::vector<base::Bytes> chain_;
  crypto::PrivateKey key_;
};

// Each call gives a new signer with its count at zero. The chain holds just the leaf, and the key
// is the one that leaf was issued for.
std::shared_ptr<FakeSigner> TestClientSigner() {
  return std::make_shared<FakeSigner>(std::vector<base::Bytes>{crypto::FirstPemBlock(TestCA().client_cert_pem).value().der},
                                      crypto::PrivateKey::ParsePem(TestCA().client_key_pem).value());
}

TEST(EnterpriseCertificateProxySource, TheSignerSignsTheHandshakes) {
  auto signer = TestClientSigner();
  // The starting value can't be mistaken for the empty path, so the later check proves both that
  // the signer was asked for and that "" was passed on unchanged.
  std::string asked_path = "unset";
  // The lambda refers to `signer` and `asked_path`; both are declared before `cred` and so outlive
  // it.
  testing::ScopedSignerCred cred([&](const std::string& path) -> base::Result<std::shared_ptr<const SignerKey>> {
    asked_path = path;
    return signer;
  });
  auto source = NewEnterpriseCertificateProxySource("");
  ASSERT_TRUE(source) << source.error().message();
  // Checked before any handshake: the signer is fetched when the source is made, not when a
  // certificate is first needed.
  EXPECT_EQ(asked_path, "");
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    auto peer = cloud::testing::StartSServer({"-Verify", "1", version});
    ASSERT_TRUE(peer) << peer.error().message();
    // A client proves it holds its key with one signature per handshake, in TLS 1.2 and 1.3 alike,
    // so the count has to rise by exactly one.
    const int before = signer->signatures.load();
    auto page = Fetch(peer->URL("/"), *source);
    ASSERT_TRUE(page) << version << ": " << page.error().message();
    EXPECT_NE(page->find("CN=halvane-test-client"), std::string::npos) << version << ": " << *page;
    EXPECT_EQ(signer->signatures.load(), before + 1) << version;
  }

  // The certificate only adds itself: a server of an unknown CA is still refused.
  cloud::testing::LoopbackServer stranger({.tls = true, .other_ca = true});
  // Fetch trusts only the local CA here, so the client breaks off the handshake and the server
  // never gets to see a request.
  auto refused = Fetch("https://127.0.0.1:" + std::to_string(stranger.port()) + "/", *source);
  EXPECT_FALSE(refused);
  EXPECT_TRUE(stranger.Requests().empty());

  // gRPC needs the key itself, which the signer keeps.
  auto pem = ExportPEM(**source);
  // A source backed by a signer has no private key to write out, so the export has to fail and not
  // return a chain without a key.
  ASSERT_FALSE(pem);
  EXPECT_NE(pem.error().message().find("held by its signer"), std::string::npos) << pem.error().message();
}

// The signer program itself: the client certificate's key stays in the test signer, which
// records each request it gets, and the handshake's signature is the one it made.
TEST(EnterpriseCertificateProxySource, TheSignerProcessSignsTheHandshakes) {
  TempDir dir;
  for (const std::string algorithm : {"EC", "RSA"}) {
    const auto cert = cloud::testing::IssueTestCertificate(algorithm, "signer-" + algorithm);
    // Each algorithm records to its own file, so the signature counts start from zero for both.
    const std::filesystem::path record = dir.path() / (algorithm + ".record");
    // nlohmann turns the nested pairs into objects, giving {"libs": {"ecp": ...}, "test_signer":
    // {...}}.
    const nlohmann::json config = {
        {"libs", {{"ecp", base::testutil::BuiltProgram("certsigner_test_signer")}}},
        {"test_signer", {{"chain", cert.cert}, {"key", cert.key}, {"record", record.string()}}}};
    const std::filesystem::path path = dir.path() / (algorithm + ".json");
    Write(path, config.dump());
    auto source = NewEnterpriseCertificateProxySource(path.string());
    ASSERT_TRUE(source) << algorithm << ": " << source.error().message();
    // Both versions use the same source and the same record file, so the record grows from one
    // handshake to the next.
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
      auto peer = cloud::testing::StartSServer({"-Verify", "1", version});
      ASSERT_TRUE(peer) << peer.error().message();
      auto page = Fetch(peer->URL("/"), *source);
      ASSERT_TRUE(page) << algorithm << " " << version << ": " << page.error().message();
      EXPECT_NE(page->find("CN=signer-" + algorithm), std::string::npos) << algorithm << " " << version << ": " << *page;
      // The whole record is read again after each handshake, so `signs` is a running total and
      // `last` is the newest signature request.
      std::istringstream lines(Slurp(record));
      std::string line, last;
      int signs = 0;
      while (std::getline(lines, line)) {
        // The comma joins both actions into one statement, so `last` changes only for a line that
        // is counted.
        if (line.starts_with("Tessovar.Sign ")) ++signs, last = line;
      }
      // The total is 1 after the TLS 1.2 handshake and 2 after the TLS 1.3 one. Making one side a
      // std::string compares the text; two plain pointers would compare addresses.
      EXPECT_EQ(signs, version == std::string("-tls1_2") ? 1 : 2) << algorithm << " " << version;
      // RSA keys sign handshakes with PSS, EC keys with ECDSA over the named hash.
      EXPECT_TRUE(last.ends_with(algorithm == "RSA" ? " pss salt=-1 hash=SHA-256" : " hash=SHA-256"))
          << algorithm << " " << version << ": " << last;
    }
  }
}

TEST(DefaultSource, TheSignerComesFirstAndItsFailuresAreFinal) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  std::filesystem::create_directories(home.path() / ".sekvora");
  // The file is valid, so a source can be made from it, but /bin/true prints nothing and asking
  // that source for a certificate fails. This is how the test tells the two kinds of source apart.
  Write(home.path() / ".sekvora" / "context_aware_metadata.json", "{\"cert_provider_command\": [\"/bin/true\"]}");
  const base::Error broken("signer exploded");
  struct Case {
    const char* name;
    SignerCredFunc cred;
    const char* want;  // "signer", "sekvora" or the error's text
  } cases[] = {
      {"configured", [](const std::string&) -> base::Result<std::shared_ptr<const SignerKey>> { return TestClientSigner(); },
       "signer"},
      {"not configured", [](const std::string&) -> base::Result<std::shared_ptr<const SignerKey>> {
         // The "unavailable" error is wrapped in another one, so DefaultSource has to look through
         // the causes; comparing only the outer error would make this case final.
         return base::Fail(base::Errorf("client: %w", base::Error(kErrSignerCredUnavailable)));
       },
       "sekvora"},
      {"broken", [&](const std::string&) -> base::Result<std::shared_ptr<const SignerKey>> { return base::Fail(broken); },
       "signer exploded"},
      {"the built-in seam", nullptr, "sekvora"},
  };
  for (const Case& c : cases) {
    // The signer function is put in force before the kept answer is dropped, so the DefaultSource
    // call below is computed with this case's signer. At the end of the round the destructor puts
    // the earlier function back.
    testing::ScopedSignerCred cred(c.cred);
    testing::ResetDefaultSource();
    auto got = DefaultSource();
    const std::string want = c.want;
    if (want == "signer" || want == "sekvora") {
      ASSERT_TRUE(got && *got) << c.name;
      auto cert = (*got)->GetClientCertificate({});
      // The signer's certificate is the local CA's; the Sekvora command here prints nothing.
      EXPECT_EQ(cert.has_value(), want == "signer") << c.name;
    } else {
      // A usable Sekvora file is in place, yet the signer's error comes back with its own text:
      // only "not configured" lets the search go on to the file.
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), want) << c.name;
    }
  }
  testing::ResetDefaultSource();
}

TEST(ExportPEM, WritesTheChainAndTheKey) {
  TempDir dir;
  Write(dir.path() / "out", TestCA().client_cert_pem + TestCA().client_key_pem);
  auto source = NewSekvoraSource(MetadataFile(dir.path(), {})).value();
  // The result has two layers: an error, or a pointer that is null when the source has no
  // certificate. The next line checks both.
  auto pem = ExportPEM(*source);
  ASSERT_TRUE(pem && *pem) << (pem ? "no certificate" : pem.error().message());
  // Reading the two strings back shows that each is PEM the project's own parser accepts.
  auto again = crypto::ParseKeyPair((*pem)->cert_chain, (*pem)->private_key);
  ASSERT_TRUE(again) << again.error().message();
  // The leaf has to come first in the exported chain.
  EXPECT_EQ(again->chain.front().Subject(), "CN=halvane-test-client");
}

}  // namespace
}  // namespace cloud::transport::internal::cert
