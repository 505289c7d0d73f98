#include "crypto/rsa_oaep_decrypt.h"

#include <gtest/gtest.h>

#include "crypto/rsa_oaep.h"

namespace crypto {
namespace {

TEST(RsaOaepDecryptTest, OpensWhatEncryptSealsAndRefusesTampering) {
  auto key = PrivateKey::GenerateRsa(2048);
  ASSERT_TRUE(key.has_value());
  const base::Bytes secret = {1, 2, 3, 4, 5, 6, 7, 8};
  auto sealed = RsaOaepEncrypt(key->Public(), Hash::kSha256, {}, secret);
  ASSERT_TRUE(sealed.has_value());
  auto opened = RsaOaepDecrypt(*key, Hash::kSha256, *sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, secret);

  EXPECT_FALSE(RsaOaepDecrypt(*key, Hash::kSha1, *sealed).has_value());
  (*sealed)[10] ^= 1;
  auto tampered = RsaOaepDecrypt(*key, Hash::kSha256, *sealed);
  ASSERT_FALSE(tampered.has_value());
  EXPECT_EQ(tampered.error().message(), "crypto: rsa-oaep: decryption error");
}

}  // namespace
}  // namespace crypto
