// The X.509 subject-token source: a two-level chain (the local CA, an intermediate, a leaf) made
// with `openssl`, whose Base64 DER texts `openssl base64` gives; the test signer program for the
// signer path; `openssl s_server -Verify 1` for the mutual-TLS client.
#include "cloud/auth/credentials/externalaccount/x509.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/testutil/child.h"
#include "base/testutil/temp_dir.h"
#include "cloud/platform/http/body.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/request.h"
#include "cloud/platform/http/transport.h"
#include "cloud/testing/external_peers.h"
#include "cloud/testing/local_ca.h"
#include "crypto/x509.h"

namespace cloud::auth::credentials::externalaccount {
namespace {

namespace http = platform::http;
using base::testutil::RunChild;
using base::testutil::TempDir;
using cloud::testing::TestCA;

// A file that cannot be opened reads as an empty string, with no error raised here, so a failed
// step shows up later as an empty value or a mismatch.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the next call reads it. An existing file is truncated, which lets the cases below reuse one
// path.
void Write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// A failed ASSERT in this void helper leaves only the helper itself: the test fails, but the
// caller goes on with its next step.
void Openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = RunChild(argv);
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

struct Pem {
  std::string path, pem, b64;  // b64: openssl's Base64 of the DER form, on one line
};

// The local CA signs an intermediate CA, which signs the leaf; made once per test process.
struct Chain {
  std::filesystem::path dir;
  Pem leaf, inter;
  std::string leaf_key;  // path
};

Pem Load(const std::filesystem::path& dir, const std::string& name) {
  Pem p;
  p.path = (dir / (name + ".pem")).string();
  p.pem = Slurp(p.path);
  const std::string der = (dir / (name + ".der")).string();
  // The token carries the Base64 of the DER bytes, not of the PEM text, so the expected value is
  // made by converting first.
  Openssl({"x509", "-in", p.path, "-outform", "DER", "-out", der});
  // With -A the output is a single line; without it openssl breaks the Base64 into short lines,
  // which could not equal a token entry.
  auto b64 = RunChild({"openssl", "base64", "-A", "-in", der});
  p.b64 = b64.out;
  while (!p.b64.empty() && (p.b64.back() == '\n' || p.b64.back() == '\r')) p.b64.pop_back();
  return p;
}

const Chain& TestChain() {
  // The static local is built by the first test that asks for it and is then shared. It is never
  // deleted, so references into it stay valid until the process ends.
  static const Chain* chain = [] {
    auto* c = new Chain;
    // The files lie under the CA's directory rather than a test's TempDir, because they have to
    // outlast the single test that happens to create them.
    c->dir = std::filesystem::path(TestCA().dir) / "x509-chain";
    std::filesystem::create_directories(c->dir);
    const auto at = [&](const std::string& f) { return (c->dir / f).string(); };
    // This marks the intermediate as a CA that may sign certificates, which path validation
    // demands of an issuer. The leaf is signed without the extension file.
    Write(at("ca.ext"), "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n");
    // Both certificates get their own P-256 key and a signing request. The subjects come out as
    // CN=x509-inter and CN=x509-leaf; the mutual-TLS test searches for the second.
    for (const char* name : {"inter", "leaf"}) {
      Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", at(std::string(name) + ".key")});
      Openssl({"req", "-new", "-key", at(std::string(name) + ".key"), "-subj", std::string("/CN=x509-") + name, "-out",
               at(std::string(name) + ".csr")});
    }
    // The intermediate must be signed first, since the next step needs inter.pem as the issuer of
    // the leaf.
    Openssl({"x509", "-req", "-in", at("inter.csr"), "-CA", TestCA().ca_cert, "-CAkey", TestCA().dir + "/ca.key",
             "-set_serial", "0x5109", "-days", "30", "-extfile", at("ca.ext"), "-out", at("inter.pem")});
    Openssl({"x509", "-req", "-in", at("leaf.csr"), "-CA", at("inter.pem"), "-CAkey", at("inter.key"), "-set_serial",
             "0x5110", "-days", "30", "-out", at("leaf.pem")});
    c->leaf = Load(c->dir, "leaf");
    c->inter = Load(c->dir, "inter");
    // The key is kept as a path because the configuration files name it by path.
    c->leaf_key = at("leaf.key");
    return c;
  }();
  return *chain;
}

// Writes {"cert_configs":{"workload":{"cert_path":...,"key_path":...}}} and returns the file's
// path. The key is the leaf's whatever certificate is named, and a second call for the same
// directory overwrites the first file.
std::string WorkloadConfig(const std::filesystem::path& dir, const std::string& cert_path) {
  const std::filesystem::path path = dir / "certificate_config.json";
  Write(path, nlohmann::json({{"cert_configs", {{"workload", {{"cert_path", cert_path}, {"key_path", TestChain().leaf_key}}}}}}).dump());
  return path.string();
}

// The expected subject token is a JSON array of Base64 strings with the leaf first, such as
// ["<leaf>","<inter>"].
std::string Token(const std::vector<std::string>& b64) { return nlohmann::json(b64).dump(); }

// The leaf certificate stays fixed while the trust chain file varies. The leaf must appear once
// and first in the token, whether the chain file starts with it or leaves it out, so "leaf on top"
// and "intermediate only" want the same two entries.
TEST(X509Provider, TrustChainCases) {
  const Chain& chain = TestChain();
  ASSERT_FALSE(chain.leaf.b64.empty());
  TempDir dir;
  const std::string config = WorkloadConfig(dir.path(), chain.leaf.path);
  const std::string missing = (dir.path() / "missing.pem").string();
  struct Case {
    const char* name;
    std::string chain_file;  // contents; "" with `path` empty: no trust chain path
    bool no_path;
    std::string want;  // the token, or the error's text
  } cases[] = {
      {"no trust chain", "", true, Token({chain.leaf.b64})},
      {"empty file", " \n\t\n", false, Token({chain.leaf.b64})},
      {"leaf on top", chain.leaf.pem + chain.inter.pem, false, Token({chain.leaf.b64, chain.inter.b64})},
      {"intermediate only", chain.inter.pem, false, Token({chain.leaf.b64, chain.inter.b64})},
      {"notes between blocks", "\n" + chain.leaf.pem + "issued by:\n\n" + chain.inter.pem + "\n\n", false,
       Token({chain.leaf.b64, chain.inter.b64})},
      {"leaf second", chain.inter.pem + chain.leaf.pem, false,
       "credentials: the leaf certificate must be at the top of the trust chain file"},
      {"text before the first block", "chain:\n" + chain.inter.pem, false,
       "credentials: failed to read trust chain: credentials: error parsing certificate from trust chain file: "
       "credentials: invalid PEM-encoded certificate data: no PEM block found"},
      {"broken body", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", false,
       "credentials: failed to read trust chain: credentials: error parsing certificate from trust chain file: "
       "credentials: failed to parse certificate: "},
  };
  // The cases share chain.pem, each rewriting it in full. A case with no_path set passes an empty
  // path instead, which is different from naming a file that holds only white space.
  for (const Case& c : cases) {
    std::string path;
    if (!c.no_path) {
      path = (dir.path() / "chain.pem").string();
      Write(path, c.chain_file);
    }
    // Token and error message are folded into one string so that a single `want` column serves
    // both outcomes.
    auto got = x509Provider(path, config).subjectToken(nullptr);
    const std::string text = got ? *got : got.error().message();
    // Comparing by prefix lets the "broken body" case leave out the parser's own detail after
    // "failed to parse certificate: ". EXPECT rather than ASSERT keeps the remaining cases
    // running.
    EXPECT_TRUE(text.starts_with(c.want)) << c.name << ":\n  got  " << text << "\n  want " << c.want;
  }

  // An absent file has its own "not found" wording, apart from other read failures.
  auto gone = x509Provider(missing, config).subjectToken(nullptr);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "credentials: failed to read trust chain: credentials: trust chain file not found: open " +
                                        missing + ": No such file or directory");
  // A directory exists but cannot be read as a file, so it must give the general read failure.
  // Only the prefix is compared, leaving the rest of the message open.
  auto folder = x509Provider(dir.path().string(), config).subjectToken(nullptr);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().message().starts_with("credentials: failed to read trust chain: credentials: failed to read trust chain file: "))
      << folder.error().message();
}

// The trust chain path is empty throughout, so the results depend on the leaf file and the
// configuration alone.
TEST(X509Provider, LeafCases) {
  const Chain& chain = TestChain();
  TempDir dir;
  const std::string leaf = (dir.path() / "leaf.pem").string();
  const std::string prefix = "credentials: failed to load leaf certificate: ";
  struct Case {
    const char* name;
    const char* contents;  // nullptr: no leaf file
    std::string want;
  } cases[] = {
      {"a private key", nullptr, prefix + "credentials: invalid PEM-encoded certificate data: expected CERTIFICATE block type, got PRIVATE KEY"},
      {"empty", "", prefix + "credentials: invalid certificate data: empty input"},
      {"no PEM", "MIIB", prefix + "credentials: invalid PEM-encoded certificate data: no PEM block found"},
      {"missing", nullptr, prefix + "credentials: failed to read leaf certificate file: open " + leaf + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    // The leaf file of the case before must go, or "missing" would find the text that "no PEM"
    // wrote.
    std::filesystem::remove(leaf);
    // The key's text is known only at run time, so this case has null contents like "missing" and
    // is picked out by its name.
    if (std::string(c.name) == "a private key") Write(leaf, Slurp(chain.leaf_key));
    if (c.contents != nullptr) Write(leaf, c.contents);
    auto got = x509Provider("", WorkloadConfig(dir.path(), leaf)).subjectToken(nullptr);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
  // Text after the leaf's block is ignored.
  Write(leaf, chain.leaf.pem + "trailing notes\n" + chain.inter.pem);
  // The intermediate's block follows in the same file, yet the token holds one entry. value_or
  // turns a failure into a plain mismatch instead of an access to an absent value.
  EXPECT_EQ(x509Provider("", WorkloadConfig(dir.path(), leaf)).subjectToken(nullptr).value_or("error"), Token({chain.leaf.b64}));

  // A missing configuration file is reported under the same leaf prefix, with the unavailable
  // source as the cause.
  auto no_config = x509Provider("", (dir.path() / "none.json").string()).subjectToken(nullptr);
  ASSERT_FALSE(no_config);
  EXPECT_EQ(no_config.error().message(),
            prefix + "credentials: failed to get certificate path from config file: certificate source is unavailable");
}

TEST(X509Provider, TheSignerPathGivesTheSignersChainAndStopsTheSigner) {
  const Chain& chain = TestChain();
  TempDir dir;
  const std::filesystem::path pid_file = dir.path() / "pid";
  // A "pkcs11" entry in place of "workload", with a program under libs.ecp, selects the signer
  // path. The test signer's chain, key and pid file are named in the same JSON, so each call can
  // give it another chain.
  const auto config_with = [&](const std::string& chain_pem) {
    const std::filesystem::path chain_file = dir.path() / "signer-chain.pem";
    Write(chain_file, chain_pem);
    const std::filesystem::path path = dir.path() / "signer.json";
    Write(path, nlohmann::json({{"cert_configs", {{"pkcs11", nullptr}}},
                                {"libs", {{"ecp", base::testutil::BuiltProgram("certsigner_test_signer")}}},
                                {"test_signer", {{"chain", chain_file.string()}, {"key", chain.leaf_key}, {"pid_file", pid_file.string()}}}})
                    .dump());
    return path.string();
  };
  // The trust chain file is not read on this path: a missing one is no failure.
  auto token = x509Provider((dir.path() / "missing.pem").string(), config_with(chain.leaf.pem + chain.inter.pem)).subjectToken(nullptr);
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(*token, Token({chain.leaf.b64, chain.inter.b64}));
  // Signal 0 delivers nothing and only tests whether the process exists. An exited child that
  // nobody has waited for still counts as existing, so this also requires that the signer was
  // reaped.
  const pid_t pid = std::stoi(Slurp(pid_file));
  EXPECT_NE(::kill(pid, 0), 0) << "the signer still runs";

  // Without this removal the pid file of the first run would satisfy the existence check below.
  std::filesystem::remove(pid_file);
  auto empty = x509Provider("", config_with("")).subjectToken(nullptr);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "credentials: ECP returned an empty certificate chain");
  // The file shows that the signer did start, so the error above comes from its empty chain and
  // not from a failed launch.
  ASSERT_TRUE(std::filesystem::exists(pid_file));
  EXPECT_NE(::kill(std::stoi(Slurp(pid_file)), 0), 0) << "the signer still runs";

  // /bin/false exits at once without answering, so setting up the client must fail.
  const std::filesystem::path broken = dir.path() / "broken.json";
  Write(broken, R"({"cert_configs": {"pkcs11": {}}, "libs": {"ecp": "/bin/false"}})");
  auto failed = x509Provider("", broken.string()).subjectToken(nullptr);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("credentials: failed to initialize ECP client: ")) << failed.error().message();
}

TEST(CreateX509Client, PresentsTheWorkloadCertificateAndVerifiesTheServer) {
  const Chain& chain = TestChain();
  TempDir dir;
  auto client = createX509Client(WorkloadConfig(dir.path(), chain.leaf.path));
  ASSERT_TRUE(client) << client.error().message();
  EXPECT_EQ((*client)->timeout(), std::chrono::seconds(30));
  // -Verify makes the server insist on a client certificate, where the lower-case option would
  // merely ask for one.
  auto peer = cloud::testing::StartSServer({"-Verify", "1"});
  ASSERT_TRUE(peer) << peer.error().message();

  // The server's certificate is checked against the system's CAs, which do not hold the test CA.
  auto refused = (*client)->Do(http::NewRequest(nullptr, "GET", peer->URL("/")).value());
  EXPECT_FALSE(refused);

  // The same transport settings trusting the test CA: the server sees the workload certificate.
  auto* transport = dynamic_cast<http::Transport*>((*client)->transport().get());
  ASSERT_NE(transport, nullptr);
  // This is a copy, so the changes below leave the client's own transport as it was.
  http::TransportOptions options = transport->options();
  EXPECT_FALSE(options.root_cas_pem.has_value());
  options.root_cas_pem = TestCA().ca_pem;
  options.proxy = nullptr;
  http::Transport trusting(options);
  auto resp = trusting.RoundTrip(http::NewRequest(nullptr, "GET", peer->URL("/")).value());
  ASSERT_TRUE(resp) << resp.error().message();
  auto page = http::ReadAll(*resp->body);
  (void)resp->body->Close();
  ASSERT_TRUE(page) << page.error().message();
  // The leaf's subject can be in the page only if the server received the workload certificate in
  // the handshake.
  EXPECT_NE(page->find("CN=x509-leaf"), std::string::npos) << *page;

  auto none = createX509Client((dir.path() / "none.json").string());
  ASSERT_FALSE(none);
  // The bare message lacks the "credentials: failed to load leaf certificate" prefix that the
  // token provider puts in front.
  EXPECT_EQ(none.error().message(), "certificate source is unavailable");
}

}  // namespace
}  // namespace cloud::auth::credentials::externalaccount
