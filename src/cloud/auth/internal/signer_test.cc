#include "cloud/auth/internal/signer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "base/context.h"
#include "cloud/platform/process/process.h"
#include "crypto/digest.h"

namespace cloud::auth::internal {
namespace {

// Keys made by testdata/make_keys.sh with the openssl tool.
base::Bytes Fixture(const std::string& name) {
  std::ifstream in(std::string(HALVANE_SOURCE_DIR) + "/src/cloud/auth/internal/testdata/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return base::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, base::ByteView data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Has `openssl dgst -sha256 -verify` check the signature of `message` with the signer's public key.
void ExpectOpensslVerifies(const Signer& signer, std::string_view message, base::ByteView signature) {
  auto dir = std::filesystem::path(::testing::TempDir()) / ("signer_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  WriteFile(dir / "pub.pem", base::AsBytes(signer.Public().MarshalPkixPem()));
  WriteFile(dir / "message", base::AsBytes(message));
  WriteFile(dir / "sig", signature);
  platform::process::Command cmd;
  cmd.argv = {"openssl", "dgst", "-sha256", "-verify", (dir / "pub.pem").string(), "-signature", (dir / "sig").string(),
              (dir / "message").string()};
  cmd.env = {"PATH=/usr/bin:/bin"};
  auto out = platform::process::Run(base::Background(), cmd);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->exit_code, 0) << out->stdout_data << out->stderr_data;
  std::filesystem::remove_all(dir);
}

TEST(ParseKey, EachFormatSignsWhatOpensslVerifies) {
  const std::string message = "header.claims";
  const base::Bytes digest = crypto::Digest(crypto::Hash::kSha256, base::AsBytes(message));
  struct Case {
    const char* file;
    crypto::KeyType type;
  };
  const Case cases[] = {
      {"rsa_pkcs8.pem", crypto::KeyType::kRsa}, {"rsa_pkcs8.der", crypto::KeyType::kRsa},
      {"rsa_pkcs1.pem", crypto::KeyType::kRsa}, {"rsa_pkcs1.der", crypto::KeyType::kRsa},
      {"ec_pkcs8.pem", crypto::KeyType::kEc},   {"ec_pkcs8.der", crypto::KeyType::kEc},
      {"ec_sec1.pem", crypto::KeyType::kEc},    {"ec_sec1.der", crypto::KeyType::kEc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto signer = ParseKey(Fixture(c.file));
    ASSERT_TRUE(signer) << signer.error().message();
    EXPECT_EQ((*signer)->Public().type(), c.type);
    auto sig = (*signer)->Sign(digest);
    ASSERT_TRUE(sig) << sig.error().message();
    ExpectOpensslVerifies(**signer, message, *sig);
  }
}

TEST(ParseKey, FirstOfTwoPemBlocks) {
  auto signer = ParseKey(Fixture("two_keys.pem"));
  ASSERT_TRUE(signer) << signer.error().message();
  auto ec = ParseKey(Fixture("ec_pkcs8.pem"));
  ASSERT_TRUE(ec);
  EXPECT_TRUE((*signer)->Public() == (*ec)->Public());
}

TEST(ParseKey, SignersAndNonSigners) {
  auto ed = ParseKey(Fixture("ed25519_pkcs8.pem"));
  ASSERT_TRUE(ed) << ed.error().message();
  auto sig = (*ed)->Sign(crypto::Digest(crypto::Hash::kSha256, base::AsBytes("x")));
  ASSERT_FALSE(sig);
  EXPECT_EQ(sig.error().message(), "crypto: an ED25519 key signs whole messages, not digests");

  for (const char* file : {"x25519_pkcs8.pem", "x448_pkcs8.pem", "dh_pkcs8.pem"}) {
    auto key = ParseKey(Fixture(file));
    ASSERT_FALSE(key) << file;
    EXPECT_EQ(key.error().message(), "private key is not a signer") << file;
  }
}

TEST(ParseKey, GarbageNamesTheThreeFailures) {
  for (std::string garbage : {std::string("not a key"), std::string("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"),
                              std::string()}) {
    auto key = ParseKey(base::AsBytes(garbage));
    ASSERT_FALSE(key);
    const std::string& msg = key.error().message();
    EXPECT_EQ(msg.rfind("failed to parse private key. Tried PKCS8, PKCS1, and EC formats. Errors: [PKCS8: crypto: ", 0), 0u) << msg;
    EXPECT_NE(msg.find("], [PKCS1: crypto: "), std::string::npos) << msg;
    EXPECT_NE(msg.find("], [EC: crypto: "), std::string::npos) << msg;
    EXPECT_EQ(msg.back(), ']') << msg;
  }
}

}  // namespace
}  // namespace cloud::auth::internal
