/*
 * Runs the Aead class against published vectors and against altered or badly sized input, and
 * HkdfExpand against RFC 5869. Sealing and opening work in place, so each test decodes fresh
 * buffers from hex, passes them through one Aead object and compares the bytes left behind. Two
 * properties of a reused object are tested besides the results: a failed Open must not disturb
 * later calls, and threads sharing the object must not mix up their state.
 */
#include "crypto/aead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "crypto/aead_vectors_for_test.h"
#include "crypto/hkdf.h"

namespace crypto {
namespace {

using testing::Hex;
using testing::kAeadVectors;

TEST(AeadTest, VectorsSealAndOpenInPlaceOnOneObject) {
  // One buffer makes the whole trip: Seal turns the plaintext into ciphertext, and Open turns
  // those same bytes back, using the tag Seal has just written.
  for (const testing::AeadVector& v : kAeadVectors) {
    SCOPED_TRACE(v.name);
    auto aead = Aead::New(v.algorithm, Hex(v.key));
    ASSERT_TRUE(aead.has_value()) << aead.error().message();
    // Twice each way on one object: every call sets its own nonce and direction.
    for (int round = 0; round < 2; ++round) {
      base::Bytes data = Hex(v.plaintext);
      base::Bytes tag(Aead::kTagSize);
      // An Error counts as true when it holds a failure, so success is asserted with ASSERT_FALSE.
      ASSERT_FALSE((*aead)->Seal(Hex(v.nonce), Hex(v.aad), data, tag));
      EXPECT_EQ(base::HexEncode(data), v.ciphertext);
      EXPECT_EQ(base::HexEncode(tag), v.tag);
      ASSERT_FALSE((*aead)->Open(Hex(v.nonce), Hex(v.aad), data, tag));
      EXPECT_EQ(base::HexEncode(data), v.plaintext);
    }
  }
}

TEST(AeadTest, OpenRefusesAnyAlterationAndLeavesNoPlaintext) {
  // The AES-128-GCM vector, with 60 bytes of data, 20 of additional data and a 12-byte nonce, so
  // every index used below is in range.
  const testing::AeadVector& v = kAeadVectors[1];
  auto aead = Aead::New(v.algorithm, Hex(v.key));
  ASSERT_TRUE(aead.has_value());
  struct Alteration {
    const char* name;
    // An index of -1 leaves that input alone, so each entry alters exactly one of the four.
    int data_byte = -1, tag_byte = -1, aad_byte = -1, nonce_byte = -1;
  };
  const Alteration alterations[] = {
      {"ciphertext", 7}, {"tag", -1, 15}, {"additional data", -1, -1, 0}, {"nonce", -1, -1, -1, 11}};
  for (const Alteration& a : alterations) {
    SCOPED_TRACE(a.name);
    // Copied anew for every case, because a refused Open has zeroed the previous data.
    base::Bytes data = Hex(v.ciphertext), tag = Hex(v.tag), aad = Hex(v.aad), nonce = Hex(v.nonce);
    // Flips the lowest bit only: ciphertext byte 7 goes from 0x24 to 0x25, the smallest change
    // there is.
    if (a.data_byte >= 0) data[a.data_byte] ^= 1;
    if (a.tag_byte >= 0) tag[a.tag_byte] ^= 1;
    if (a.aad_byte >= 0) aad[a.aad_byte] ^= 1;
    if (a.nonce_byte >= 0) nonce[a.nonce_byte] ^= 1;
    base::Error err = (*aead)->Open(nonce, aad, data, tag);
    EXPECT_TRUE(base::Is(err, kErrAeadOpen)) << base::ToString(err);
    // Holds for the nonce, tag and additional-data cases too, where the ciphertext itself was
    // genuine.
    EXPECT_EQ(data, base::Bytes(data.size(), 0));
  }
  // The object still opens the genuine record afterwards.
  base::Bytes data = Hex(v.ciphertext);
  EXPECT_FALSE((*aead)->Open(Hex(v.nonce), Hex(v.aad), data, Hex(v.tag)));
  EXPECT_EQ(base::HexEncode(data), v.plaintext);
}

TEST(AeadTest, EmptyPlaintextAndSizeErrors) {
  auto aead = Aead::New(AeadAlgorithm::kChaCha20Poly1305, base::Bytes(32, 7));
  ASSERT_TRUE(aead.has_value());
  base::Bytes tag(16);
  // An empty span with a null data pointer; the cipher must still produce and check a tag for it.
  std::span<std::uint8_t> none;
  ASSERT_FALSE((*aead)->Seal(base::Bytes(12), {}, none, tag));
  EXPECT_FALSE((*aead)->Open(base::Bytes(12), {}, none, tag));
  tag[0] ^= 1;
  EXPECT_TRUE(base::Is((*aead)->Open(base::Bytes(12), {}, none, tag), kErrAeadOpen));

  // The key sizes are swapped between the two AES variants, so each is a valid length for the
  // other algorithm and wrong for this one.
  EXPECT_EQ(Aead::New(AeadAlgorithm::kAes128Gcm, base::Bytes(32)).error().message(),
            "crypto: aead: key of 32 bytes, want 16");
  EXPECT_EQ(Aead::New(AeadAlgorithm::kAes256Gcm, base::Bytes(16)).error().message(),
            "crypto: aead: key of 16 bytes, want 32");
  base::Bytes data(4);
  // The tag has its full 16 bytes here and the nonce its full 12 in the next case, so each message
  // can only come from the size under test.
  EXPECT_EQ((*aead)->Seal(base::Bytes(8), {}, data, tag).message(), "crypto: aead: nonce of 8 bytes, want 12");
  base::Bytes short_tag(15);
  EXPECT_EQ((*aead)->Seal(base::Bytes(12), {}, data, short_tag).message(),
            "crypto: aead: tag room of 15 bytes, want 16");
}

TEST(AeadTest, ConcurrentCallsOnOneObjectAgree) {
  const testing::AeadVector& v = kAeadVectors[2];
  auto aead = Aead::New(v.algorithm, Hex(v.key));
  ASSERT_TRUE(aead.has_value());
  std::vector<std::thread> threads;
  // Failures inside the threads are only counted; the check is made on the main thread after the
  // joins.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Each round has its own buffers, leaving the Aead as the one object written to by all
        // four threads.
        base::Bytes data = Hex(v.plaintext), tag(16);
        // The order matters: Open needs the data and tag that Seal wrote, and the || chain stops
        // at the first failure.
        if ((*aead)->Seal(Hex(v.nonce), Hex(v.aad), data, tag) || base::HexEncode(tag) != v.tag ||
            (*aead)->Open(Hex(v.nonce), Hex(v.aad), data, tag) || base::HexEncode(data) != v.plaintext) {
          ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(HkdfTest, ExpandMatchesRfc5869AndRefusesBadLengths) {
  // RFC 5869 test case 1, from its PRK.
  auto okm = HkdfExpand(Hash::kSha256, Hex("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5"),
                        Hex("f0f1f2f3f4f5f6f7f8f9"), 42);
  // 42 bytes need two SHA-256 blocks of 32, the second cut to 10, so this covers chaining and
  // truncation.
  ASSERT_TRUE(okm.has_value()) << okm.error().message();
  EXPECT_EQ(base::HexEncode(*okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // HKDF numbers its blocks with one byte, which limits output to 255 digests: 255 * 48 = 12240
  // bytes for SHA-384, and 255 * 32 = 8160 for SHA-256, so 8161 is refused.
  EXPECT_EQ(HkdfExpand(Hash::kSha384, base::Bytes(48, 1), {}, 255 * 48)->size(), 255u * 48);
  EXPECT_EQ(HkdfExpand(Hash::kSha256, base::Bytes(32, 1), {}, 255 * 32 + 1).error().message(),
            "crypto: hkdf: 8161 bytes asked of SHA-256, which gives 1 to 8160");
  EXPECT_FALSE(HkdfExpand(Hash::kSha256, base::Bytes(32, 1), {}, 0).has_value());
}

}  // namespace
}  // namespace crypto
