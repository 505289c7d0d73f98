#include "crypto/signature.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include "base/format.h"

namespace crypto {
namespace {

TEST(SignatureTest, Pkcs1v15AcceptsOnlyItsOwnPadding) {
  auto key = PrivateKey::GenerateRsa(2048);
  ASSERT_TRUE(key) << key.error().message();
  base::Bytes digest = Digest(Hash::kSha256, base::ToBytes("quote"));
  auto sig = SignPkcs1v15(*key, Hash::kSha256, digest);
  ASSERT_TRUE(sig) << sig.error().message();
  EXPECT_FALSE(VerifyPkcs1v15(key->Public(), Hash::kSha256, digest, *sig));

  base::Bytes flipped = *sig;
  flipped[17] ^= 1;
  EXPECT_EQ(VerifyPkcs1v15(key->Public(), Hash::kSha256, digest, flipped).message(),
            "crypto: rsa verification error");
  base::Bytes other = Digest(Hash::kSha256, base::ToBytes("quotf"));
  EXPECT_TRUE(VerifyPkcs1v15(key->Public(), Hash::kSha256, other, *sig));
  // The hash is part of the signed DigestInfo: the same bytes under another name fail.
  EXPECT_TRUE(VerifyPkcs1v15(key->Public(), Hash::kSha3_256, digest, *sig));

  auto pss = SignPss(*key, Hash::kSha256, digest);
  ASSERT_TRUE(pss) << pss.error().message();
  EXPECT_EQ(VerifyPkcs1v15(key->Public(), Hash::kSha256, digest, *pss).message(),
            "crypto: rsa verification error");
}

TEST(SignatureTest, Pkcs1v15RefusesWrongInputs) {
  auto rsa = PrivateKey::GenerateRsa(2048);
  auto ec = PrivateKey::GenerateEc(kNidP256);
  ASSERT_TRUE(rsa && ec);
  base::Bytes digest = Digest(Hash::kSha256, base::ToBytes("x"));
  EXPECT_EQ(VerifyPkcs1v15(ec->Public(), Hash::kSha256, digest, digest).message(),
            "crypto: not an rsa key");
  EXPECT_EQ(VerifyPkcs1v15(rsa->Public(), Hash::kSha1, digest, digest).message(),
            "crypto: digest of 32 bytes for SHA-1");
  EXPECT_TRUE(VerifyPkcs1v15(rsa->Public(), Hash::kSha256, digest, {}));
}

TEST(SignatureTest, Ecdsa) {
  auto key = PrivateKey::GenerateEc(kNidP256);
  ASSERT_TRUE(key) << key.error().message();
  base::Bytes digest = Digest(Hash::kSha256, base::ToBytes("quote"));
  auto sig = SignEcdsa(*key, digest);
  ASSERT_TRUE(sig) << sig.error().message();
  EXPECT_FALSE(VerifyEcdsa(key->Public(), digest, *sig));

  // Leading zero bytes do not change the numbers.
  EcdsaSignature padded = *sig;
  padded.r.insert(padded.r.begin(), {0, 0});
  EXPECT_FALSE(VerifyEcdsa(key->Public(), digest, padded));

  EcdsaSignature swapped{sig->s, sig->r};
  EXPECT_EQ(VerifyEcdsa(key->Public(), digest, swapped).message(), "crypto: ecdsa verification error");
  EXPECT_TRUE(VerifyEcdsa(key->Public(), digest, EcdsaSignature{}));
  auto rsa = PrivateKey::GenerateRsa(2048);
  ASSERT_TRUE(rsa);
  EXPECT_EQ(VerifyEcdsa(rsa->Public(), digest, *sig).message(), "crypto: not an ec key");
}

// Keys made with `openssl genpkey -algorithm ED25519` and `-algorithm X25519`.
constexpr std::string_view kEd25519Pem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIFLSFeEoPW9bNoTutb8LJWpkQiyucZrYZugXhzRqWutD\n"
    "-----END PRIVATE KEY-----\n";
constexpr std::string_view kX25519Pem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VuBCIEICB6ivM4f+32/Bn3sEZxiwGlhasaQXIsB9g/ASYBFSt0\n"
    "-----END PRIVATE KEY-----\n";

// Reads a DER ECDSA signature with OpenSSL's own decoder and checks it.
base::Error VerifyDerEcdsa(const PublicKey& key, base::ByteView digest, base::ByteView der) {
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (sig == nullptr || p != der.data() + der.size()) {
    ECDSA_SIG_free(sig);
    return base::Error("not a DER ECDSA signature");
  }
  auto bytes = [](const BIGNUM* bn) {
    base::Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    return out;
  };
  EcdsaSignature rs{bytes(ECDSA_SIG_get0_r(sig)), bytes(ECDSA_SIG_get0_s(sig))};
  ECDSA_SIG_free(sig);
  return VerifyEcdsa(key, digest, rs);
}

TEST(SignatureTest, SignDigestByAlgorithm) {
  base::Bytes digest = Digest(Hash::kSha256, base::ToBytes("assertion"));
  auto rsa = PrivateKey::GenerateRsa(2048);
  auto ec = PrivateKey::GenerateEc(kNidP256);
  ASSERT_TRUE(rsa && ec);
  auto rsa_sig = SignDigest(*rsa, Hash::kSha256, digest);
  ASSERT_TRUE(rsa_sig) << rsa_sig.error().message();
  EXPECT_FALSE(VerifyPkcs1v15(rsa->Public(), Hash::kSha256, digest, *rsa_sig));

  auto ec_sig = SignDigest(*ec, Hash::kSha256, digest);
  ASSERT_TRUE(ec_sig) << ec_sig.error().message();
  EXPECT_FALSE(VerifyDerEcdsa(ec->Public(), digest, *ec_sig));

  EXPECT_EQ(SignDigest(*rsa, Hash::kSha256, base::Bytes(20)).error().message(),
            "crypto: digest of 20 bytes for SHA-256");

  auto ed = PrivateKey::ParsePem(kEd25519Pem);
  ASSERT_TRUE(ed) << ed.error().message();
  EXPECT_TRUE(ed->CanSign());
  EXPECT_EQ(ed->Algorithm(), "ED25519");
  EXPECT_EQ(SignDigest(*ed, Hash::kSha256, digest).error().message(),
            "crypto: an ED25519 key signs whole messages, not digests");

  auto x = PrivateKey::ParsePem(kX25519Pem);
  ASSERT_TRUE(x) << x.error().message();
  EXPECT_FALSE(x->CanSign());
  EXPECT_EQ(SignDigest(*x, Hash::kSha256, digest).error().message(), "crypto: X25519 keys cannot sign");
}

TEST(SignatureTest, ParseEcdsaDerTakesExactlyOneSequenceOfTwoNaturals) {
  auto good = ParseEcdsaDer(base::Bytes{0x30, 0x07, 0x02, 0x02, 0x00, 0x80, 0x02, 0x01, 0x01});
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ(good->r, base::Bytes{0x80});
  EXPECT_EQ(good->s, base::Bytes{0x01});
  const base::Bytes bad[] = {
      {},
      {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02, 0x00},  // trailing byte
      {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01},              // cut short
      {0x30, 0x03, 0x02, 0x01, 0x01},                          // one integer
      {0x30, 0x06, 0x02, 0x01, 0xff, 0x02, 0x01, 0x01},        // negative r
      {0x31, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02},        // a SET
      // BER forms: a long-form length (which OpenSSL's decoder takes), an indefinite length.
      {0x30, 0x81, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01},
      {0x30, 0x80, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01, 0x00, 0x00},
  };
  for (const base::Bytes& der : bad) {
    auto sig = ParseEcdsaDer(der);
    EXPECT_FALSE(sig) << der.size();
  }
  auto ec = PrivateKey::GenerateEc(kNidP256);
  ASSERT_TRUE(ec);
  base::Bytes digest = Digest(Hash::kSha256, base::ToBytes("assertion"));
  auto der = SignDigest(*ec, Hash::kSha256, digest);
  ASSERT_TRUE(der);
  auto rs = ParseEcdsaDer(*der);
  ASSERT_TRUE(rs) << rs.error().message();
  EXPECT_FALSE(VerifyEcdsa(ec->Public(), digest, *rs));
}

}  // namespace
}  // namespace crypto
