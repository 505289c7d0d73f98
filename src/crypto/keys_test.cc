#include "crypto/keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/format.h"

namespace crypto {
namespace {

// Keys made with the openssl command-line tool; the .hex files hold its own print-out of them.
std::string ReadTestdata(const std::string& name) {
  std::ifstream in(std::string(HALVANE_SOURCE_DIR) + "/src/crypto/testdata/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}
base::Bytes ReadDer(const std::string& name) { return base::ToBytes(ReadTestdata(name)); }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void ExpectTestRsaKey(const PublicKey& key) {
  EXPECT_EQ(key.type(), KeyType::kRsa);
  EXPECT_EQ(key.bits(), 2048);
  EXPECT_EQ(key.RsaExponent(), 65537u);
  EXPECT_EQ(base::HexEncode(key.RsaModulus()), Lower(ReadTestdata("rsa2048_modulus.hex")));
}

TEST(PublicKeyTest, RsaInEveryEncoding) {
  auto pkix = PublicKey::ParsePkix(ReadDer("rsa2048_pkix.der"));
  ASSERT_TRUE(pkix) << pkix.error().message();
  ExpectTestRsaKey(*pkix);
  auto pkcs1 = PublicKey::ParsePkcs1(ReadDer("rsa2048_pkcs1.der"));
  ASSERT_TRUE(pkcs1) << pkcs1.error().message();
  ExpectTestRsaKey(*pkcs1);
  auto pem = PublicKey::ParsePem(ReadTestdata("rsa2048_pub.pem"));
  ASSERT_TRUE(pem) << pem.error().message();
  auto pkcs1_pem = PublicKey::ParsePem(ReadTestdata("rsa2048_pkcs1_pub.pem"));
  ASSERT_TRUE(pkcs1_pem) << pkcs1_pem.error().message();
  EXPECT_TRUE(*pkix == *pkcs1);
  EXPECT_TRUE(*pkix == *pem);
  EXPECT_TRUE(*pkix == *pkcs1_pem);

  EXPECT_EQ(pkcs1->MarshalPkix(), ReadDer("rsa2048_pkix.der"));
  EXPECT_EQ(pkix->MarshalPkcs1(), ReadDer("rsa2048_pkcs1.der"));
  EXPECT_EQ(pkix->MarshalPkixPem(), ReadTestdata("rsa2048_pub.pem") + "\n");

  auto rebuilt = PublicKey::FromRsa(pkix->RsaModulus(), pkix->RsaExponent());
  ASSERT_TRUE(rebuilt) << rebuilt.error().message();
  EXPECT_TRUE(*rebuilt == *pkix);
}

TEST(PublicKeyTest, EcPkixAndFromCoordinates) {
  auto key = PublicKey::ParsePkix(ReadDer("p256_pkix.der"));
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key->type(), KeyType::kEc);
  EXPECT_EQ(key->EcCurveNid(), kNidP256);
  EXPECT_EQ(key->bits(), 256);
  std::string point = ReadTestdata("p256_point.hex");
  EXPECT_EQ(base::HexEncode(key->EcPoint()), point);
  EXPECT_EQ(base::HexEncode(key->EcX()), point.substr(2, 64));
  EXPECT_EQ(base::HexEncode(key->EcY()), point.substr(66, 64));

  auto rebuilt = PublicKey::FromEc(kNidP256, key->EcX(), key->EcY());
  ASSERT_TRUE(rebuilt) << rebuilt.error().message();
  EXPECT_TRUE(*rebuilt == *key);
  EXPECT_EQ(rebuilt->MarshalPkix(), ReadDer("p256_pkix.der"));

  base::Bytes bad_y = key->EcY();
  bad_y.back() ^= 1;
  EXPECT_FALSE(PublicKey::FromEc(kNidP256, key->EcX(), bad_y));
  EXPECT_FALSE(PublicKey::FromEc(kNidP256, base::Bytes(33, 1), key->EcY()));
  EXPECT_FALSE(PublicKey::FromEc(0, key->EcX(), key->EcY()));
}

TEST(PublicKeyTest, ShortCoordinatesArePadded) {
  // Generate until a coordinate has a leading zero byte, as TPMs may hand them out trimmed.
  for (int i = 0; i < 2000; ++i) {
    auto priv = PrivateKey::GenerateEc(kNidP256);
    ASSERT_TRUE(priv);
    PublicKey pub = priv->Public();
    base::Bytes x = pub.EcX();
    if (x[0] != 0) continue;
    auto rebuilt = PublicKey::FromEc(kNidP256, base::ByteView(x).subspan(1), pub.EcY());
    ASSERT_TRUE(rebuilt) << rebuilt.error().message();
    EXPECT_EQ(rebuilt->EcX(), x);
    return;
  }
  GTEST_SKIP() << "no key with a short coordinate came up";
}

TEST(PublicKeyTest, StrictParsingRefusesWhatIsNotExactlyOneKey) {
  base::Bytes pkix = ReadDer("rsa2048_pkix.der");
  base::Bytes pkcs1 = ReadDer("rsa2048_pkcs1.der");
  base::Bytes pkix_trailing = pkix;
  pkix_trailing.push_back(0);
  base::Bytes pkcs1_trailing = pkcs1;
  pkcs1_trailing.push_back(0);
  base::Bytes truncated(pkix.begin(), pkix.end() - 1);
  struct Case {
    std::string name;
    base::Result<PublicKey> result;
  };
  Case cases[] = {
      {"pkix with a trailing byte", PublicKey::ParsePkix(pkix_trailing)},
      {"pkcs1 with a trailing byte", PublicKey::ParsePkcs1(pkcs1_trailing)},
      {"truncated pkix", PublicKey::ParsePkix(truncated)},
      {"pkcs1 given to the pkix parser", PublicKey::ParsePkix(pkcs1)},
      {"pkix given to the pkcs1 parser", PublicKey::ParsePkcs1(pkix)},
      {"empty pkix", PublicKey::ParsePkix({})},
      {"empty pkcs1", PublicKey::ParsePkcs1({})},
      {"pem without a block", PublicKey::ParsePem("no key here")},
      {"pem of a private key", PublicKey::ParsePem(ReadTestdata("rsa2048.pem"))},
      {"zero modulus", PublicKey::FromRsa(base::Bytes(256, 0), 65537)},
      {"even exponent", PublicKey::FromRsa(pkcs1, 65536)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.result) << c.name;
  }
}

TEST(PublicKeyTest, RsaExponentAndModulusSigns) {
  // PKCS #1 RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
  const base::Bytes negative_modulus = {0x30, 0x06, 0x02, 0x01, 0x85, 0x02, 0x01, 0x03};
  const base::Bytes even_exponent = {0x30, 0x06, 0x02, 0x01, 0x55, 0x02, 0x01, 0x04};
  const base::Bytes tiny_ok = {0x30, 0x06, 0x02, 0x01, 0x55, 0x02, 0x01, 0x03};
  EXPECT_FALSE(PublicKey::ParsePkcs1(negative_modulus));
  EXPECT_FALSE(PublicKey::ParsePkcs1(even_exponent));
  auto ok = PublicKey::ParsePkcs1(tiny_ok);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->RsaExponent(), 3u);
  EXPECT_EQ(ok->RsaModulus(), base::Bytes{0x55});
}

TEST(PrivateKeyTest, ParsesEachFormatAndMatchesItsPublicKey) {
  auto rsa = PrivateKey::ParsePem(ReadTestdata("rsa2048.pem"));
  ASSERT_TRUE(rsa) << rsa.error().message();
  EXPECT_EQ(rsa->type(), KeyType::kRsa);
  EXPECT_TRUE(rsa->Public() == *PublicKey::ParsePkix(ReadDer("rsa2048_pkix.der")));
  auto again = PrivateKey::ParsePkcs8(rsa->MarshalPkcs8());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->Public() == rsa->Public());

  auto ec = PrivateKey::ParseEc(ReadDer("p256_sec1.der"));
  ASSERT_TRUE(ec) << ec.error().message();
  EXPECT_EQ(ec->type(), KeyType::kEc);
  EXPECT_EQ(base::HexEncode(ec->Public().EcPoint()), ReadTestdata("p256_point.hex"));
  auto ec_pem = PrivateKey::ParsePem(ReadTestdata("p256_sec1.pem"));
  ASSERT_TRUE(ec_pem) << ec_pem.error().message();
  EXPECT_TRUE(ec_pem->Public() == ec->Public());
  auto ec_pkcs8 = PrivateKey::ParsePem(ec->MarshalPkcs8Pem());
  ASSERT_TRUE(ec_pkcs8) << ec_pkcs8.error().message();
  EXPECT_TRUE(ec_pkcs8->Public() == ec->Public());

  // Each parser takes its own format only, in full.
  base::Bytes pkcs8 = rsa->MarshalPkcs8();
  EXPECT_FALSE(PrivateKey::ParsePkcs1(pkcs8));
  EXPECT_FALSE(PrivateKey::ParseEc(ec->MarshalPkcs8()));
  EXPECT_FALSE(PrivateKey::ParseEc(ReadDer("rsa2048_pkcs1.der")));
  EXPECT_FALSE(PrivateKey::ParsePkcs8(ReadDer("p256_sec1.der")));
  pkcs8.push_back(0);
  EXPECT_FALSE(PrivateKey::ParsePkcs8(pkcs8));
  base::Bytes sec1 = ReadDer("p256_sec1.der");
  sec1.push_back(0);
  EXPECT_FALSE(PrivateKey::ParseEc(sec1));
}

TEST(PrivateKeyTest, EncryptedPemIsRefused) {
  const std::string pem =
      "-----BEGIN RSA PRIVATE KEY-----\n"
      "Proc-Type: 4,ENCRYPTED\n"
      "DEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n"
      "\n"
      "AAAA\n"
      "-----END RSA PRIVATE KEY-----\n";
  auto key = PrivateKey::ParsePem(pem);
  ASSERT_FALSE(key);
  EXPECT_NE(key.error().message().find("encrypted"), std::string::npos) << key.error().message();
}

}  // namespace
}  // namespace crypto
