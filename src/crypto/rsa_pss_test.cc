#include "crypto/rsa_pss.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "crypto/digest.h"

namespace crypto {
namespace {

// Signatures made by `openssl dgst -sign` with PSS options over testdata/pss/message.txt; see
// testdata/pss/README.
base::Bytes ReadPss(const std::string& name) {
  std::ifstream in(std::string(HALVANE_SOURCE_DIR) + "/src/crypto/testdata/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return base::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

PublicKey Pem(const std::string& name) {
  base::Bytes text = ReadPss(name);
  auto key = PublicKey::ParsePem(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  EXPECT_TRUE(key) << key.error().message();
  return std::move(*key);
}

base::Bytes MessageDigest() { return Digest(Hash::kSha256, ReadPss("pss/message.txt")); }

TEST(RsaPssTest, OpensslSignaturesWithOtherParametersFail) {
  const PublicKey key = Pem("rsa2048_pub.pem");
  EXPECT_FALSE(VerifyPssSha256(key, MessageDigest(), ReadPss("pss/salt32.sig")));

  struct Case {
    const char* sig;
    const char* why;
  } cases[] = {
      {"pss/salt20.sig", "salt of 20 bytes"},
      {"pss/sha1.sig", "SHA-1 message digest"},
      {"pss/mgf1_sha1.sig", "MGF1 with SHA-1"},
      {"pss/pkcs1v15.sig", "PKCS #1 v1.5 padding"},
  };
  for (const Case& c : cases) {
    base::Error err = VerifyPssSha256(key, MessageDigest(), ReadPss(c.sig));
    ASSERT_TRUE(err) << c.why;
    EXPECT_EQ(err.message(), "crypto: rsa-pss: verification error") << c.why;
  }
}

TEST(RsaPssTest, RefusesWrongKeyDigestAndLengths) {
  const PublicKey key = Pem("rsa2048_pub.pem");
  const base::Bytes sig = ReadPss("pss/salt32.sig");

  base::Error err = VerifyPssSha256(Pem("pss/other_rsa2048_pub.pem"), MessageDigest(), sig);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "crypto: rsa-pss: verification error");

  base::Bytes other_digest = MessageDigest();
  other_digest[0] ^= 1;
  EXPECT_TRUE(VerifyPssSha256(key, other_digest, sig));

  // A short signature is refused before the arithmetic, even one that is only missing a
  // leading zero byte (OpenSSL would take it as the same number).
  base::Bytes truncated(sig.begin(), sig.end() - 1);
  err = VerifyPssSha256(key, MessageDigest(), truncated);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "crypto: rsa-pss: signature is 255 bytes, the modulus 256");
  base::Bytes longer = sig;
  longer.insert(longer.begin(), 0);
  EXPECT_TRUE(VerifyPssSha256(key, MessageDigest(), longer));

  err = VerifyPssSha256(key, base::Bytes(20, 0), sig);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "crypto: rsa-pss: digest is 20 bytes, not a SHA-256 digest");

  auto ec = PublicKey::ParsePkix(ReadPss("p256_pkix.der"));
  ASSERT_TRUE(ec);
  err = VerifyPssSha256(*ec, MessageDigest(), sig);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "crypto: rsa-pss: key is not an RSA key");
}

TEST(RsaPssTest, SignsWhatItVerifies) {
  auto priv = PrivateKey::GenerateRsa(2048);
  ASSERT_TRUE(priv);
  auto sig = SignPssSha256(*priv, MessageDigest());
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->size(), 256u);
  EXPECT_FALSE(VerifyPssSha256(priv->Public(), MessageDigest(), *sig));
  EXPECT_TRUE(VerifyPssSha256(Pem("rsa2048_pub.pem"), MessageDigest(), *sig));
}

}  // namespace
}  // namespace crypto
