#include "crypto/signature.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace crypto
