#include "cloud/transport/ssa/aeadcrypter/aeadcrypter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/format.h"
#include "crypto/aead.h"

namespace cloud::transport::ssa::aeadcrypter {
namespace {

base::Bytes Hex(std::string_view hex) {
  base::Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

struct Vector {
  const char* name;
  bool chacha;
  std::string key, nonce, aad, plaintext, sealed;  // hex; sealed is ciphertext then tag
};

// RFC 8439 section 2.8.2; the GCM specification's test cases 4 (AES-128) and 16 (AES-256).
const Vector kVectors[] = {
    {"RFC 8439", true, "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f",
     "070000004041424344454647", "50515253c0c1c2c3c4c5c6c7",
     base::HexEncode(base::AsBytes("Ladies and Gentlemen of the class of '99: If I could offer you only one "
                                   "tip for the future, sunscreen would be it.")),
     "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
     "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
     "3ff4def08e4b7a9de576d26586cec64b6116"
     "1ae10b594f09e26a7e902ecbd0600691"},
    {"GCM 4", false, "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
     "b16aedf5aa0de657ba637b39",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
     "1ba30b396a0aac973d58e091"
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"GCM 16", false, "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
     "b16aedf5aa0de657ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
     "c5f61e6393ba7a0abcc9f662"
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(AeadCrypterTest, VectorsAppendAfterWhatTheBufferHolds) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    auto crypter = v.chacha ? NewChachaPoly(Hex(v.key)) : NewAESGCM(Hex(v.key));
    ASSERT_TRUE(crypter.has_value()) << crypter.error().message();
    EXPECT_EQ((*crypter)->TagSize(), 16u);
    base::Bytes out = {0xaa, 0xbb};
    ASSERT_FALSE((*crypter)->Encrypt(out, Hex(v.plaintext), Hex(v.nonce), Hex(v.aad)));
    EXPECT_EQ(base::HexEncode(out), "aabb" + v.sealed);
    base::Bytes opened = {0xcc};
    ASSERT_FALSE((*crypter)->Decrypt(opened, Hex(v.sealed), Hex(v.nonce), Hex(v.aad)));
    EXPECT_EQ(base::HexEncode(opened), "cc" + v.plaintext);
  }
}

TEST(AeadCrypterTest, SealsInPlaceAndAppendsWithinSpareCapacityWithoutMoving) {
  const Vector& v = kVectors[1];
  auto crypter = NewAESGCM(Hex(v.key));
  ASSERT_TRUE(crypter.has_value());
  base::Bytes plaintext = Hex(v.plaintext);
  // A record layer's buffer: a 5-byte header, the plaintext and room for the tag, sealed where
  // it lies and opened there again.
  base::Bytes record(5 + plaintext.size() + 16, 0x17);
  std::copy(plaintext.begin(), plaintext.end(), record.begin() + 5);
  ASSERT_FALSE((*crypter)->EncryptInPlace(std::span(record).subspan(5), Hex(v.nonce), Hex(v.aad)));
  EXPECT_EQ(base::HexEncode(record), "1717171717" + v.sealed);
  auto n = (*crypter)->DecryptInPlace(std::span(record).subspan(5), Hex(v.nonce), Hex(v.aad));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(base::HexEncode(std::span(record).subspan(5, *n)), v.plaintext);

  // Appending into spare capacity does not move the buffer.
  base::Bytes out(5, 0x17);
  out.reserve(5 + plaintext.size() + 16);
  const std::uint8_t* storage = out.data();
  ASSERT_FALSE((*crypter)->Encrypt(out, plaintext, Hex(v.nonce), Hex(v.aad)));
  EXPECT_EQ(out.data(), storage);
  EXPECT_EQ(base::HexEncode(out), "1717171717" + v.sealed);

  // A buffer without the room grows, and a plaintext that is its own content is found where it
  // moved to.
  base::Bytes tight = plaintext;
  tight.shrink_to_fit();
  ASSERT_FALSE((*crypter)->Encrypt(tight, tight, Hex(v.nonce), Hex(v.aad)));
  EXPECT_EQ(base::HexEncode(tight), v.plaintext + v.sealed);
}

TEST(AeadCrypterTest, RefusesBadKeysNoncesAndRecords) {
  EXPECT_EQ(NewAESGCM(base::Bytes(24)).error().message(), "16 or 32 bytes, given: 24");
  EXPECT_EQ(NewChachaPoly(base::Bytes(16)).error().message(), "32 bytes, given: 16");
  auto crypter = NewChachaPoly(base::Bytes(32, 1));
  ASSERT_TRUE(crypter.has_value());
  base::Bytes out;
  EXPECT_EQ((*crypter)->Encrypt(out, base::Bytes(3), base::Bytes(8), {}).message(),
            "nonce size must be 12 bytes. received: 8");
  EXPECT_EQ((*crypter)->Decrypt(out, base::Bytes(20), base::Bytes(13), {}).message(),
            "nonce size must be 12 bytes. received: 13");
  EXPECT_TRUE(out.empty());
  base::Error err = (*crypter)->Decrypt(out, base::Bytes(15), base::Bytes(12), {});
  EXPECT_EQ(err.message(), "message auth failed: crypto: message authentication failed");
  EXPECT_TRUE(out.empty());
  base::Bytes small(10);
  EXPECT_FALSE((*crypter)->EncryptInPlace(small, base::Bytes(12), {}).ok());
}

}  // namespace
}  // namespace cloud::transport::ssa::aeadcrypter
