// The signer client against a real signer process: the test signer of testdata/, holding keys
// made with `openssl` and scripted by its configuration file (a failing method, an exit after N
// calls, answers held and given in reverse order, a record of every request it received).
#include "cloud/auth/certsigner/client/client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/testutil/child.h"
#include "base/testutil/temp_dir.h"
#include "cloud/auth/certsigner/client/internal/rpc.h"
#include "cloud/auth/certsigner/util/util.h"
#include "cloud/testing/local_ca.h"
#include "cloud/testing/scoped_env.h"
#include "crypto/digest.h"
#include "crypto/pem.h"
#include "crypto/rsa_oaep.h"
#include "crypto/rsa_pss.h"
#include "crypto/signature.h"
#include "crypto/x509.h"

namespace cloud::auth::certsigner::client {
namespace {

using base::testutil::TempDir;
using cloud::testing::ScopedEnv;

// A file that can't be opened gives an empty string, not an error. The deadline test depends on
// that: it polls the pid file with this function until the text is no longer empty.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A missing file gives an empty vector. A wrong record path would therefore show up as a count of
// 0, not as a failure to read.
std::vector<std::string> Lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives each test its own temporary directory, shared by all the signers that test starts. The
// record and pid paths are the same for every configuration, so request counts add up over the
// signers of one test, while SignerPid() is meant for the signer started last.
class SignerTest : public ::testing::Test {
 protected:
  // A configuration whose signer is `ecp` (the test signer when empty), holding `cert`'s key and
  // scripted with the members of `script`; the signer records what it receives in record().
  std::string Config(const cloud::testing::IssuedCertificate& cert, nlohmann::json script = nlohmann::json::object(),
                     std::string ecp = "") {
    if (ecp.empty()) ecp = base::testutil::BuiltProgram("certsigner_test_signer");
    // These four members are set after the caller's, so they replace members of the same name in
    // `script`. A caller that passes {} hands over a null JSON value, which the first operator[]
    // turns into an object.
    script["chain"] = cert.cert;
    script["key"] = cert.key;
    script["record"] = record().string();
    script["pid_file"] = (dir_.path() / "pid").string();
    const nlohmann::json config = {{"libs", {{"ecp", ecp}}}, {"test_signer", script}};
    // The counter gives every configuration its own file, so a test can build several before
    // starting the first signer. With one fixed name, the last one written would be what every
    // case ran.
    const std::string path = (dir_.path() / ("config" + std::to_string(++configs_) + ".json")).string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the path reaches Cred and the signer reads it.
    std::ofstream(path) << config.dump();
    return path;
  }
  std::filesystem::path record() const { return dir_.path() / "record"; }
  // std::stoi throws on empty text, so call this once a signer has written its pid file. It stops
  // at the trailing newline that the shell's echo adds.
  pid_t SignerPid() const { return std::stoi(Slurp(dir_.path() / "pid")); }

  // Issued on first use and shared by every test in the process, since making an RSA key is slow.
  // The object is never deleted, so no destructor runs at exit. Tests must copy it before changing
  // a member.
  static const cloud::testing::IssuedCertificate& Rsa() {
    static const auto* c = new cloud::testing::IssuedCertificate(cloud::testing::IssueTestCertificate("RSA", "signer-rsa"));
    return *c;
  }
  static const cloud::testing::IssuedCertificate& Ec() {
    static const auto* c = new cloud::testing::IssuedCertificate(cloud::testing::IssueTestCertificate("EC", "signer-ec"));
    return *c;
  }

  TempDir dir_;
  int configs_ = 0;
};

TEST_F(SignerTest, NoConfiguredSignerStartsNothing) {
  ScopedEnv env(util::kCertificateConfigEnvVar, std::nullopt);
  const std::string missing = (dir_.path() / "missing.json").string();
  const std::string no_ecp = (dir_.path() / "no_ecp.json").string();
  // Valid JSON with a `libs` member but no `ecp` in it: the configuration can be read and still
  // names no signer, which must count as unavailable just as a missing file does.
  std::ofstream(no_ecp) << R"({"cert_configs": {"pkcs11": {}}, "libs": {}})";
  for (const std::string& path : {missing, no_ecp}) {
    auto key = Cred(base::Background(), path);
    ASSERT_FALSE(key) << path;
    EXPECT_TRUE(base::Is(key.error(), kErrSignerCredUnavailable)) << key.error().message();
  }
  {
    // With an empty path, Cred takes the path from the variable. A named file that doesn't exist
    // gives the same error as an explicit missing path.
    ScopedEnv named(util::kCertificateConfigEnvVar, missing);
    EXPECT_TRUE(base::Is(Cred(base::Background(), "").error(), kErrSignerCredUnavailable));
  }
  // A well-known base that holds no configuration.
  ScopedEnv appdata("APPDATA", std::nullopt);
  // Pointing HOME at a directory that was never created keeps the default lookup away from any
  // real configuration of the person running the tests.
  ScopedEnv home("HOME", (dir_.path() / "nohome").string());
  EXPECT_TRUE(base::Is(Cred(base::Background(), "").error(), kErrSignerCredUnavailable));

  // JSON cut off in the middle. The file exists, so the decoding error must come through as it is;
  // reporting it as unavailable would hide a damaged configuration behind "none configured".
  const std::string broken = (dir_.path() / "broken.json").string();
  std::ofstream(broken) << "{\"libs\": ";
  auto err = Cred(base::Background(), broken);
  ASSERT_FALSE(err);
  EXPECT_FALSE(base::Is(err.error(), kErrSignerCredUnavailable)) << err.error().message();
  EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST_F(SignerTest, TheEnvironmentNamesTheConfigurationAndTheHomeIsExpanded) {
  std::filesystem::create_directories(dir_.path() / "bin");
  // The copy sits under the temporary directory, which becomes HOME below, so the signer can be
  // found just by expanding the path. copy_file carries over the permissions too, which keeps the
  // program executable.
  std::filesystem::copy_file(base::testutil::BuiltProgram("certsigner_test_signer"), dir_.path() / "bin" / "signer");
  ScopedEnv home("HOME", dir_.path().string());
  for (const char* ecp : {"~/bin/signer", "$HOME/bin/signer"}) {
    ScopedEnv named(util::kCertificateConfigEnvVar, Config(Ec(), {}, ecp));
    auto key = Cred(base::Background(), "");
    ASSERT_TRUE(key) << ecp << ": " << key.error().message();
    EXPECT_FALSE((*key)->Close()) << ecp;
  }
  // Two signers ran, one for each spelling of the path, and each got the two requests Cred makes
  // (chain, then public key): 2 × 2 = 4 lines in the shared record.
  EXPECT_EQ(Lines(record()).size(), 4u);
}

TEST_F(SignerTest, TheDefaultConfigurationIsTheWellKnownOne) {
  ScopedEnv env(util::kCertificateConfigEnvVar, std::nullopt);
  ScopedEnv appdata("APPDATA", dir_.path().string());
  std::filesystem::create_directories(dir_.path() / "halvcloud");
  // Config() writes a file under its own numbered name, and the copy puts the same contents where
  // the default lookup goes. Cred then gets an empty path and no variable, so finding the signer
  // proves the lookup.
  std::filesystem::copy_file(Config(Ec()), dir_.path() / "halvcloud" / "certificate_config.json");
  auto key = Cred(base::Background(), "");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_FALSE((*key)->Close());
  EXPECT_EQ(Lines(record()).size(), 2u);
}

TEST_F(SignerTest, ChainAndPublicKeyAreTheSigners) {
  const auto& ca = cloud::testing::TestCA();
  const std::string chain = (dir_.path() / "chain.pem").string();
  // The leaf comes first and the CA second. The order matters below: the chain must come back in
  // file order, and the public key is compared with that of block 0.
  std::ofstream(chain) << Slurp(Ec().cert) << ca.ca_pem;
  // A copy, because Ec() is shared between tests. Only the chain path changes; the key is still
  // the leaf's.
  cloud::testing::IssuedCertificate with_ca = Ec();
  with_ca.cert = chain;
  auto key = Cred(base::Background(), Config(with_ca));
  ASSERT_TRUE(key) << key.error().message();
  auto want = crypto::PemBlocks(Slurp(chain)).value();
  ASSERT_EQ((*key)->CertificateChain().size(), 2u);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ((*key)->CertificateChain()[i], want[i].der) << i;
  auto leaf = crypto::Certificate::ParseDer(want[0].der).value().PublicKeyOf().value();
  EXPECT_TRUE((*key)->Public() == leaf);
  EXPECT_FALSE((*key)->Close());
  // Also fixes the protocol order: the chain is asked for first, and sequence numbers start at 0
  // and rise by one for each call.
  EXPECT_EQ(Lines(record()), (std::vector<std::string>{"Tessovar.CertificateChain 0", "Tessovar.Public 1"}));
}

TEST_F(SignerTest, UnacceptableSignersAreStoppedAndReaped) {
  // A 1024-bit RSA key, made with openssl.
  const std::string small_key = (dir_.path() / "small.key").string(), small_cert = (dir_.path() / "small.pem").string();
  ASSERT_EQ(base::testutil::RunChild({"openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", small_key,
                                      "-out", small_cert, "-subj", "/CN=small", "-days", "1"})
                .exit_code,
            0);
  // Every configuration is written while this array is built, before any signer starts. The `want`
  // texts are prefixes, since some errors go on with details from the system or a parser that the
  // test doesn't fix.
  const struct {
    const char* name;
    std::string config;
    std::string want;
  } cases[] = {
      {"1024-bit RSA", Config({.cert = small_cert, .key = small_key, .cert_pem = "", .key_pem = ""}),
       "RSA modulus size is less than 2048 bits: 1024"},
      {"chain refused", Config(Ec(), {{"fail", "Tessovar.CertificateChain"}}),
       "failed to retrieve certificate chain: test signer: Tessovar.CertificateChain refused"},
      {"public key refused", Config(Ec(), {{"fail", "Tessovar.Public"}}),
       "failed to retrieve public key: test signer: Tessovar.Public refused"},
      {"exits after the chain", Config(Ec(), {{"exit_after", 1}}), "failed to retrieve public key: "},
      {"public key not PKIX", Config(Ec(), {{"public", Ec().cert}}), "failed to parse public key: "},
  };
  for (const auto& c : cases) {
    auto key = Cred(base::Background(), c.config);
    ASSERT_FALSE(key) << c.name;
    EXPECT_TRUE(key.error().message().starts_with(c.want)) << c.name << ": " << key.error().message();
    // Reaped, not merely killed: no such process any more.
    EXPECT_EQ(::kill(SignerPid(), 0), -1) << c.name;
    // Signal 0 delivers nothing and just asks whether the process exists. A killed child that
    // nobody has waited for is still a zombie and would make kill() return 0, so ESRCH shows that
    // Cred waited for it before returning.
    EXPECT_EQ(errno, ESRCH) << c.name;
  }
  // Here the program itself can't be started, so there is no process to reap and no pid check; the
  // error comes from the start, not from a call.
  auto missing = Cred(base::Background(), Config(Ec(), {}, (dir_.path() / "no-such-signer").string()));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("starting enterprise cert signer subprocess: "))
      << missing.error().message();
}

TEST_F(SignerTest, SignChecksTheDigestBeforeSending) {
  auto key = Cred(base::Background(), Config(Rsa()));
  ASSERT_TRUE(key) << key.error().message();
  // 20 bytes is too short for SHA-256 (32) and SHA-512 (64) but is exactly the size of a SHA-1
  // digest, so the same input reaches both kinds of refusal below.
  const base::Bytes short_digest(20, 1);
  auto wrong = (*key)->Sign(short_digest, HashOpts{crypto::Hash::kSha256});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "digest length of 20 bytes does not match Hash function size of 32 bytes");
  EXPECT_FALSE((*key)->Sign(short_digest, PSSOptions{.salt_length = 0, .hash = crypto::Hash::kSha512}));
  // The length matches this time, so the refusal must come from the missing wire name:
  // HashWireName accepts just SHA-256, SHA-384 and SHA-512.
  auto sha1 = (*key)->Sign(short_digest, HashOpts{crypto::Hash::kSha1});
  ASSERT_FALSE(sha1);
  EXPECT_NE(sha1.error().message().find("SHA-1"), std::string::npos) << sha1.error().message();
  // The two lines are the chain and public key requests from Cred. A third would mean that one of
  // the refused calls was sent.
  EXPECT_EQ(Lines(record()).size(), 2u) << "the signer saw a Sign call";

  // The zero hash sends any length; the signer pads the input as it is.
  const base::Bytes raw = {0xde, 0xad, 0xbe, 0xef, 0x01};
  auto sig = (*key)->Sign(raw, HashOpts{});
  ASSERT_TRUE(sig) << sig.error().message();
  // The number 2 follows 0 and 1 from Cred, so the refused calls used up no sequence number
  // either. The empty text after `hash=` is the zero hash on the wire.
  EXPECT_EQ(Lines(record()).back(), "Tessovar.Sign 2 deadbeef01 hash=");

  const base::Bytes digest = crypto::Digest(crypto::Hash::kSha384, base::AsBytes("message"));
  auto pkcs1 = (*key)->Sign(digest, HashOpts{crypto::Hash::kSha384});
  ASSERT_TRUE(pkcs1) << pkcs1.error().message();
  // The verify functions return a base::Error, which is true when it holds an error, so
  // EXPECT_FALSE means that the signature verified.
  EXPECT_FALSE(crypto::VerifyPkcs1v15((*key)->Public(), crypto::Hash::kSha384, digest, *pkcs1));

  const base::Bytes digest256 = crypto::Digest(crypto::Hash::kSha256, base::AsBytes("message"));
  auto pss = (*key)->Sign(digest256, PSSOptions{.salt_length = kPSSSaltLengthEqualsHash, .hash = crypto::Hash::kSha256});
  ASSERT_TRUE(pss) << pss.error().message();
  // The record shows the salt length as sent: -1, the constant for "as long as the digest", is not
  // turned into 32 by the client.
  EXPECT_TRUE(Lines(record()).back().ends_with(" pss salt=-1 hash=SHA-256")) << Lines(record()).back();
  EXPECT_FALSE(crypto::VerifyPssSha256((*key)->Public(), digest256, *pss));

  // As the credentials library's Signer: SHA-256 with PKCS #1 v1.5.
  const auth::internal::Signer& signer = **key;
  // Called through the base class, this reaches the one-argument override, which takes no options,
  // so the hash and padding are the key's own choice.
  auto plain = signer.Sign(digest256);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_FALSE(crypto::VerifyPkcs1v15(signer.Public(), crypto::Hash::kSha256, digest256, *plain));
  EXPECT_FALSE((*key)->Close());
}

TEST_F(SignerTest, EncryptAndDecryptGoThroughTheSigner) {
  auto key = Cred(base::Background(), Config(Rsa()));
  ASSERT_TRUE(key) << key.error().message();
  const OAEPOptions oaep{.hash = crypto::Hash::kSha256, .mgf_hash = crypto::Hash::kSha256, .label = {}};
  auto ciphertext = (*key)->Encrypt(base::AsBytes("secret"), oaep);
  ASSERT_TRUE(ciphertext) << ciphertext.error().message();
  auto plaintext = (*key)->Decrypt(*ciphertext, oaep);
  ASSERT_TRUE(plaintext) << plaintext.error().message();
  EXPECT_EQ(*plaintext, base::ToBytes("secret"));
  // What openssl-compatible OAEP made here, the signer opens, label included.
  const base::Bytes label = base::ToBytes("lbl");
  // Encrypted in this process with the public key alone, so the round trip above can't pass merely
  // because the signer agrees with itself. The label must be handed on for decryption to succeed.
  auto outside = crypto::RsaOaepEncrypt((*key)->Public(), crypto::Hash::kSha384, label, base::AsBytes("x"));
  ASSERT_TRUE(outside) << outside.error().message();
  auto opened = (*key)->Decrypt(*outside, OAEPOptions{.hash = crypto::Hash::kSha384, .mgf_hash = crypto::Hash::kSha384, .label = label});
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened, base::ToBytes("x"));
  // 6c626c is "lbl" in hex, one byte for each letter.
  EXPECT_TRUE(Lines(record()).back().ends_with(" oaep hash=SHA-384 mgf=SHA-384 label=6c626c")) << Lines(record()).back();
  // The signer's refusal is the call's error.
  EXPECT_FALSE((*key)->Decrypt(base::AsBytes("not a ciphertext"), oaep));
  // A refused call leaves the signer running, and Close still reports success.
  EXPECT_FALSE((*key)->Close());
}

TEST_F(SignerTest, ConcurrentSignaturesEachGetTheirOwnAnswer) {
  constexpr int kThreads = 6;
  // The signer holds the six requests and answers them last to first.
  auto key = Cred(base::Background(), Config(Rsa(), {{"batch", kThreads}}));
  ASSERT_TRUE(key) << key.error().message();
  // Each thread signs a different digest, the hash of its own index, so an answer given to the
  // wrong caller fails verification. `sigs` and `errs` have their full size before the threads
  // start; each thread writes just its own element, so no lock is needed.
  std::vector<base::Bytes> digests, sigs(kThreads);
  std::vector<base::Error> errs(kThreads);
  for (int i = 0; i < kThreads; ++i) digests.push_back(crypto::Digest(crypto::Hash::kSha256, base::AsBytes(std::to_string(i))));
  {
    // The jthreads join when this scope ends, so the checks below read the results after every
    // thread has finished.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        auto s = (*key)->Sign(digests[i]);
        if (s) sigs[i] = *s; else errs[i] = s.error();
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_FALSE(errs[i]) << i << ": " << errs[i].message();
    EXPECT_FALSE(crypto::VerifyPkcs1v15((*key)->Public(), crypto::Hash::kSha256, digests[i], sigs[i])) << i;
  }
  EXPECT_FALSE((*key)->Close());
}

TEST_F(SignerTest, ASignerThatEndsFailsTheCallsButNotClose) {
  // Two Sign calls wait on a signer that exits once both have arrived.
  auto key = Cred(base::Background(), Config(Ec(), {{"batch", 2}, {"exit_on_batch", true}}));
  ASSERT_TRUE(key) << key.error().message();
  const base::Bytes digest(32, 7);
  std::vector<base::Error> errs(2);
  {
    auto sign = [&](int i) {
      auto s = (*key)->Sign(digest);
      // A signature that succeeds is stored as an error with the text "no error", so an unexpected
      // success fails the comparison below instead of leaving an empty entry.
      errs[i] = s ? base::Error("no error") : s.error();
    };
    std::jthread a(sign, 0), b(sign, 1);
  }
  // Calls already waiting when the signer's output ends get "unexpected EOF", while a call made
  // afterwards gets kErrShutdown.
  for (const base::Error& e : errs) EXPECT_EQ(e.message(), "unexpected EOF");
  auto later = (*key)->Sign(digest);
  ASSERT_FALSE(later);
  EXPECT_TRUE(base::Is(later.error(), internal::kErrShutdown)) << later.error().message();
  // The signer ended by itself, yet this first Close succeeds: it still has the child to reap and
  // the connection to close.
  EXPECT_FALSE((*key)->Close());

  // One that exits after its third answer: the call after it fails, Close still succeeds.
  auto once = Cred(base::Background(), Config(Ec(), {{"exit_after", 3}}));
  ASSERT_TRUE(once) << once.error().message();
  // The third answer: the chain and the public key were the first two, both used up inside Cred.
  // The next Sign finds the signer gone or going, so the test asks just for a failure and not for
  // a particular error.
  EXPECT_TRUE((*once)->Sign(digest));
  EXPECT_FALSE((*once)->Sign(digest));
  EXPECT_FALSE((*once)->Close());
  // Closed: calls fail, and there is no process left to kill.
  EXPECT_TRUE(base::Is((*once)->Sign(digest).error(), internal::kErrShutdown));
  EXPECT_EQ((*once)->Close().message(), "failed to kill signer process: os: process already finished");
}

TEST_F(SignerTest, ASignerThatNeverAnswersFailsCredAtItsDeadlineAndIsReaped) {
  // The signer notes its process id and sleeps, reading nothing and answering nothing.
  const std::filesystem::path script = dir_.path() / "silent.sh";
  // `exec` replaces the shell with sleep under the same process id, so the pid written is that of
  // the very child Cred has to kill. Without it, sleep would run as a separate process.
  std::ofstream(script) << "#!/bin/sh\necho $$ > '" << (dir_.path() / "pid").string() << "'\nexec sleep 600\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // The deadline is on a fake clock, moved past once the signer runs and the call waits.
  auto clock = std::make_shared<base::FakeClock>();
  auto [ctx, cancel] = base::WithTimeout(base::Background(clock), std::chrono::seconds(5));
  base::Result<std::unique_ptr<Key>> key = base::Fail(base::Error("not started"));
  // Cred blocks until the clock moves, so it runs on its own thread. `ctx` is copied into the
  // lambda; `key` is captured by reference and must not be read before join(). Config also runs on
  // that thread, so nothing else may call it meanwhile.
  std::thread starting([&, ctx = ctx] { key = Cred(ctx, Config(Ec(), {}, script.string())); });
  while (Slurp(dir_.path() / "pid").empty()) std::this_thread::yield();
  clock->AwaitWaiters(1);
  // Moves exactly to the deadline, 5 seconds after the start, without any real waiting. Reaching
  // the deadline is enough; it need not be passed.
  clock->Advance(std::chrono::seconds(5));
  starting.join();
  cancel();
  ASSERT_FALSE(key);
  // Both checks matter: the error must still be recognised as the deadline error by base::Is after
  // Cred has put its own text in front of it.
  EXPECT_TRUE(base::Is(key.error(), base::kErrDeadlineExceeded)) << key.error().message();
  EXPECT_EQ(key.error().message(), "failed to retrieve certificate chain: context deadline exceeded");
  EXPECT_EQ(::kill(SignerPid(), 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace cloud::auth::certsigner::client
