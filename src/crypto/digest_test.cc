/*
 * Checks the package's digests, HMACs, constant-time comparison and random bytes against published
 * vectors and simple properties. Each digest vector goes through both the one-shot Digest and an
 * incremental Hasher, so the two paths must agree with the table and so with each other. Results
 * are compared as text, so the expected strings must have the form that base::HexEncode gives.
 */
#include "crypto/digest.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "crypto/hmac.h"
#include "crypto/random.h"

namespace crypto {
namespace {

// One known answer: the digest of input under hash, as hex. The order of the rows below matters,
// because MillionAsInPieces takes an expected value from row 2, SHA-256 of "abc"; a row inserted
// above it would break that test.
struct DigestCase {
  Hash hash;
  std::string input;
  std::string hex;
};

// FIPS 180-2 / FIPS 202 example vectors.
const DigestCase kDigestCases[] = {
    {Hash::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {Hash::kSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {Hash::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {Hash::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {Hash::kSha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {Hash::kSha384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {Hash::kSha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {Hash::kSha3_256, "abc", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
    {Hash::kSha3_256, "", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
    {Hash::kSha3_384, "abc",
     "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376d25"},
    {Hash::kSha3_512, "abc",
     "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e39340"
     "57340b4cf408d5a56592f8274eec53f0"},
};

TEST(DigestTest, KnownVectorsOneShotAndIncremental) {
  for (const auto& c : kDigestCases) {
    SCOPED_TRACE(std::string(HashName(c.hash)) + " of \"" + c.input + "\"");
    base::Bytes d = Digest(c.hash, base::AsBytes(c.input));
    EXPECT_EQ(d.size(), DigestSize(c.hash));
    EXPECT_EQ(base::HexEncode(d), c.hex);

    // The same message fed byte by byte, twice: Finish starts afresh.
    Hasher h(c.hash);
    // If Finish left the old message in place, round 1 would give the digest of "abcabc" instead
    // of "abc".
    for (int round = 0; round < 2; ++round) {
      // The view covers the loop variable ch, so it is valid only during its own Update call.
      for (char ch : c.input) h.Update(base::AsBytes(std::string_view(&ch, 1)));
      EXPECT_EQ(base::HexEncode(h.Finish()), c.hex) << "round " << round;
    }
  }
}

TEST(DigestTest, MillionAsInPieces) {
  // 1000 pieces of 1000 bytes make the million. SHA-256 works on 64-byte blocks and 1000 = 15 * 64
  // + 40, so pieces often end inside a block and the leftover must carry over to the next Update.
  Hasher h(Hash::kSha256);
  std::string chunk(1000, 'a');
  for (int i = 0; i < 1000; ++i) h.Update(base::AsBytes(chunk));
  const std::string want = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  EXPECT_EQ(base::HexEncode(h.Finish()), want);
  // Whole, the message is hashed in pieces of its own (the last one short).
  const std::string million(1000000, 'a');
  EXPECT_EQ(base::HexEncode(Digest(Hash::kSha256, base::AsBytes(million))), want);
  // h was finished above, so this also shows that it can be used again, now with one large Update.
  h.Update(base::AsBytes(million));
  EXPECT_EQ(base::HexEncode(h.Finish()), want);
  // The move comes after a Finish, so moved must start with an empty message and take over both
  // the context and the choice of hash.
  Hasher moved = std::move(h);
  moved.Update(base::AsBytes("abc"));
  EXPECT_EQ(base::HexEncode(moved.Finish()), kDigestCases[2].hex);
}

// One known answer for Hmac; name only labels a failure through SCOPED_TRACE.
struct HmacCase {
  std::string name;
  Hash hash;
  base::Bytes key;
  std::string data;
  std::string hex;
};

TEST(HmacTest, KnownVectors) {
  // The parentheses matter: they give 20 bytes of 0x0b, where braces would give the two bytes 20
  // and 0x0b.
  const base::Bytes key20(20, 0x0b);
  // 131 bytes exceed the block of SHA-256 (64) and that of SHA-512 (128), so both hashes used with
  // this key must hash it first.
  const base::Bytes key131(131, 0xaa);
  const std::string jefe_data = "what do ya want for nothing?";
  const std::string long_key_data = "Test Using Larger Than Block-Size Key - Hash Key First";
  const HmacCase cases[] = {
      // RFC 2202 (HMAC-SHA-1).
      {"rfc2202 1", Hash::kSha1, key20, "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"rfc2202 2", Hash::kSha1, base::ToBytes("Jefe"), jefe_data, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      // RFC 4231 test cases 1, 2 and 6 (key longer than the block).
      {"rfc4231 1 sha256", Hash::kSha256, key20, "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"rfc4231 2 sha256", Hash::kSha256, base::ToBytes("Jefe"), jefe_data,
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"rfc4231 6 sha256", Hash::kSha256, key131, long_key_data,
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"rfc4231 1 sha384", Hash::kSha384, key20, "Hi There",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
      {"rfc4231 2 sha512", Hash::kSha512, base::ToBytes("Jefe"), jefe_data,
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
       "caeab1a34d4a6b4b636e070a38bce737"},
      {"rfc4231 6 sha512", Hash::kSha512, key131, long_key_data,
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
       "95e64f73f63f0aec8b915a985d786598"},
      // RFC 2104 allows an empty key.
      {"empty key sha256", Hash::kSha256, {}, "",
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::HexEncode(Hmac(c.hash, c.key, base::AsBytes(c.data))), c.hex);
  }
}

TEST(HmacTest, ConstantTimeEqual) {
  EXPECT_TRUE(ConstantTimeEqual(base::AsBytes("abc"), base::AsBytes("abc")));
  EXPECT_TRUE(ConstantTimeEqual({}, {}));
  EXPECT_FALSE(ConstantTimeEqual(base::AsBytes("abc"), base::AsBytes("abd")));
  // A common prefix is not enough: sizes 3 and 2 already decide the answer.
  EXPECT_FALSE(ConstantTimeEqual(base::AsBytes("abc"), base::AsBytes("ab")));
}

TEST(RandomTest, BytesOfTheAskedLengthThatDiffer) {
  auto a = RandomBytes(32);
  auto b = RandomBytes(32);
  // Both results are dereferenced below, so a failed call must end the test here.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two independent 32-byte results coincide with a chance of 2^-256, so equality means that the
  // generator is not working.
  EXPECT_NE(*a, *b);
  auto none = RandomBytes(0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // 2^40 bytes must come back as a failure. The std::size_t operand keeps the shift out of int,
  // where it would overflow.
  EXPECT_FALSE(RandomBytes(std::size_t{1} << 40));
}

}  // namespace
}  // namespace crypto
