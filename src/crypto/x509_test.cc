#include "crypto/x509.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace crypto {
namespace {

// A DER certificate made by the openssl tool for a fresh key made with `newkey` (its -newkey
// argument, preceded by whatever options it needs).
base::Bytes OpensslCertificate(const std::string& newkey = "-newkey rsa:2048") {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("x509_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string cmd = "cd " + dir.string() + " && openssl req -x509 " + newkey + " -nodes -days 1 -subj '/O=Ferrovault Test/CN=x509 test' "
                          "-keyout " + (dir / "key.pem").string() + " -outform DER -out " + (dir / "cert.der").string() +
                          " 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir / "cert.der", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  std::filesystem::remove_all(dir);
  const std::string der = s.str();
  return base::Bytes(der.begin(), der.end());
}

TEST(CertificateTest, ParsesStrictly) {
  const base::Bytes der = OpensslCertificate();
  ASSERT_FALSE(der.empty());
  auto cert = Certificate::ParseDer(der);
  ASSERT_TRUE(cert) << cert.error().message();
  EXPECT_EQ(cert->Der(), der);
  EXPECT_EQ(cert->Subject(), "CN=x509 test,O=Ferrovault Test");
  EXPECT_EQ(cert->Issuer(), cert->Subject());
  auto key = cert->PublicKeyOf();
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key->type(), KeyType::kRsa);
  EXPECT_EQ(key->bits(), 2048);

  base::Bytes trailing = der;
  trailing.push_back(0);
  auto extra = Certificate::ParseDer(trailing);
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().message(), "x509: trailing data after certificate (1 bytes)");
  base::Bytes cut(der.begin(), der.end() - 1);
  EXPECT_FALSE(Certificate::ParseDer(cut));
  EXPECT_FALSE(Certificate::ParseDer({}));
}

TEST(CertificateTest, PublicKeyAlgorithmAndInfo) {
  const struct {
    std::string newkey;
    std::string algorithm;
  } cases[] = {
      {"-newkey rsa:2048", "RSA"},
      {"-newkey ec -pkeyopt ec_paramgen_curve:P-256", "ECDSA"},
      {"-newkey ed25519", "Ed25519"},
      {"-newkey rsa-pss -pkeyopt rsa_keygen_bits:2048", "RSASSA-PSS"},
      // DSA parameters first, made in the same folder.
      {"$(openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out dsa.param) -newkey dsa:dsa.param",
       "DSA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.algorithm);
    base::Bytes der = OpensslCertificate(c.newkey);
    ASSERT_FALSE(der.empty());
    auto cert = Certificate::ParseDer(der);
    ASSERT_TRUE(cert) << cert.error().message();
    EXPECT_EQ(cert->PublicKeyAlgorithm(), c.algorithm);
    // The SubjectPublicKeyInfo lies within the certificate's bytes as they are.
    const base::Bytes spki = cert->PublicKeyInfoDer();
    ASSERT_GT(spki.size(), 30u);
    EXPECT_NE(std::search(der.begin(), der.end(), spki.begin(), spki.end()), der.end());
  }
}

}  // namespace
}  // namespace crypto
