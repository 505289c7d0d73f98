/*
 * Runs the crypters against known vectors and against input they must refuse. The vectors go
 * through the appending methods, and one AES-GCM vector also goes through the in-place ones,
 * inside a larger buffer. Expected output is compared as hex text, with filler bytes in front that
 * must come through unchanged. An Error tests true when something failed, hence the ASSERT_FALSE
 * around calls that should succeed.
 */
#include "cloud/transport/ssa/aeadcrypter/aeadcrypter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/format.h"
#include "crypto/aead_vectors_for_test.h"

namespace cloud::transport::ssa::aeadcrypter {
namespace {

using crypto::testing::Hex;
using crypto::testing::kAeadVectors;

// The layout the crypter produces, in hex: ciphertext with the tag directly behind it.
std::string Sealed(const crypto::testing::AeadVector& v) { return std::string(v.ciphertext) + v.tag; }

TEST(AeadCrypterTest, VectorsAppendAfterWhatTheBufferHolds) {
  for (const crypto::testing::AeadVector& v : kAeadVectors) {
    SCOPED_TRACE(v.name);
    // The vector table mixes both algorithms; those that are not ChaCha20-Poly1305 go to
    // NewAESGCM, which picks the variant by key length.
    bool chacha = v.algorithm == crypto::AeadAlgorithm::kChaCha20Poly1305;
    auto crypter = chacha ? NewChachaPoly(Hex(v.key)) : NewAESGCM(Hex(v.key));
    ASSERT_TRUE(crypter.has_value()) << crypter.error().message();
    EXPECT_EQ((*crypter)->TagSize(), 16u);
    // Starting with content shows that the call appends: the two bytes must still lead the result
    // as "aabb".
    base::Bytes out = {0xaa, 0xbb};
    ASSERT_FALSE((*crypter)->Encrypt(out, Hex(v.plaintext), Hex(v.nonce), Hex(v.aad)));
    EXPECT_EQ(base::HexEncode(out), "aabb" + Sealed(v));
    base::Bytes opened = {0xcc};
    ASSERT_FALSE((*crypter)->Decrypt(opened, Hex(Sealed(v)), Hex(v.nonce), Hex(v.aad)));
    EXPECT_EQ(base::HexEncode(opened), "cc" + std::string(v.plaintext));
  }
}

TEST(AeadCrypterTest, SealsInPlaceAndAppendsWithinSpareCapacityWithoutMoving) {
  // Has to be an AES-GCM vector, since its key goes to NewAESGCM below.
  const crypto::testing::AeadVector& v = kAeadVectors[1];
  auto crypter = NewAESGCM(Hex(v.key));
  ASSERT_TRUE(crypter.has_value());
  base::Bytes plaintext = Hex(v.plaintext);
  // A record layer's buffer: a 5-byte header, the plaintext and room for the tag, sealed where
  // it lies and opened there again.
  base::Bytes record(5 + plaintext.size() + 16, 0x17);
  std::copy(plaintext.begin(), plaintext.end(), record.begin() + 5);
  // The subspan leaves the 5 header bytes out, so the crypter sees just the text and the 16 bytes
  // for the tag.
  ASSERT_FALSE((*crypter)->EncryptInPlace(std::span(record).subspan(5), Hex(v.nonce), Hex(v.aad)));
  EXPECT_EQ(base::HexEncode(record), "1717171717" + Sealed(v));
  auto n = (*crypter)->DecryptInPlace(std::span(record).subspan(5), Hex(v.nonce), Hex(v.aad));
  ASSERT_TRUE(n.has_value());
  // After opening, the tag still follows the text, so the comparison takes only the returned
  // length.
  EXPECT_EQ(base::HexEncode(std::span(record).subspan(5, *n)), v.plaintext);

  // Appending into spare capacity does not move the buffer.
  base::Bytes out(5, 0x17);
  // Exactly the final size: 5 bytes held, the text and the tag. One byte less would permit a
  // reallocation and a new address.
  out.reserve(5 + plaintext.size() + 16);
  const std::uint8_t* storage = out.data();
  ASSERT_FALSE((*crypter)->Encrypt(out, plaintext, Hex(v.nonce), Hex(v.aad)));
  EXPECT_EQ(out.data(), storage);
  EXPECT_EQ(base::HexEncode(out), "1717171717" + Sealed(v));

  // A buffer without the room grows, and a plaintext that is its own content is found where it
  // moved to.
  base::Bytes tight = plaintext;
  tight.shrink_to_fit();
  // Source and destination are the same buffer, so the result is the plaintext followed by its own
  // sealed form.
  ASSERT_FALSE((*crypter)->Encrypt(tight, tight, Hex(v.nonce), Hex(v.aad)));
  EXPECT_EQ(base::HexEncode(tight), v.plaintext + Sealed(v));
}

TEST(AeadCrypterTest, RefusesBadKeysNoncesAndRecords) {
  EXPECT_EQ(NewAESGCM(base::Bytes(24)).error().message(), "16 or 32 bytes, given: 24");
  EXPECT_EQ(NewChachaPoly(base::Bytes(16)).error().message(), "32 bytes, given: 16");
  auto crypter = NewChachaPoly(base::Bytes(32, 1));
  ASSERT_TRUE(crypter.has_value());
  base::Bytes out;
  EXPECT_EQ((*crypter)->Encrypt(out, base::Bytes(3), base::Bytes(8), {}).message(),
            "nonce size must be 12 bytes. received: 8");
  // 20 bytes are enough for a tag, so the nonce is the only thing wrong here.
  EXPECT_EQ((*crypter)->Decrypt(out, base::Bytes(20), base::Bytes(13), {}).message(),
            "nonce size must be 12 bytes. received: 13");
  EXPECT_TRUE(out.empty());
  // One byte short of a tag, with a good nonce: the answer reads like any failed authentication.
  base::Error err = (*crypter)->Decrypt(out, base::Bytes(15), base::Bytes(12), {});
  EXPECT_EQ(err.message(), "message auth failed: crypto: message authentication failed");
  EXPECT_TRUE(out.empty());
  // 10 bytes cannot hold the 16-byte tag, so sealing is refused before any text length is
  // computed.
  base::Bytes small(10);
  EXPECT_FALSE((*crypter)->EncryptInPlace(small, base::Bytes(12), {}).ok());
}

}  // namespace
}  // namespace cloud::transport::ssa::aeadcrypter
