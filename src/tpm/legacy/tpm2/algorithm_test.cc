/*
 * Pins the algorithm tables from the outside: names, classification, digests and curves, each with
 * values that have no row. The expected pairs are written out again instead of being read from the
 * implementation, so a changed or dropped row there fails here. A new row needs its counterpart
 * added by hand, since nothing compares the sizes of the tables.
 */
#include "tpm/legacy/tpm2/algorithm.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "crypto/keys.h"

namespace tpm::legacy::tpm2 {
namespace {

TEST(AlgorithmTest, Names) {
  const std::pair<std::uint16_t, const char*> cases[] = {
      {0x0000, "AlgUnknown"}, {0x0001, "RSA"},       {0x0004, "SHA1"},     {0x0005, "HMAC"},
      {0x0006, "AES"},        {0x0008, "KeyedHash"}, {0x000A, "XOR"},      {0x000B, "SHA256"},
      {0x000C, "SHA384"},     {0x000D, "SHA512"},    {0x0010, "AlgNull"},  {0x0014, "RSASSA"},
      {0x0015, "RSAES"},      {0x0016, "RSAPSS"},    {0x0017, "OAEP"},     {0x0018, "ECDSA"},
      {0x0019, "ECDH"},       {0x001A, "ECDAA"},     {0x0021, "KDF2"},     {0x0023, "ECC"},
      {0x0025, "SymCipher"},  {0x0027, "SHA3_256"},  {0x0028, "SHA3_384"}, {0x0029, "SHA3_512"},
      {0x0040, "CTR"},        {0x0041, "OFB"},       {0x0042, "CBC"},      {0x0043, "CFB"},
      {0x0044, "ECB"},
      // Registry values without a name here.
      {0x0007, "Alg?<7>"},    {0x0026, "Alg?<38>"},  {0xFFFF, "Alg?<65535>"},
  };
  for (const auto& [value, name] : cases) {
    EXPECT_EQ(Algorithm(value).String(), name) << value;
  }
  // Formatting with %v must give the same name as String(), not the bare number.
  EXPECT_EQ(base::Sprintf("%v", kAlgSHA256), "SHA256");
}

TEST(AlgorithmTest, Classification) {
  EXPECT_TRUE(Algorithm(0x0000).IsNull());
  EXPECT_TRUE(kAlgNull.IsNull());
  EXPECT_FALSE(Algorithm(0x0001).IsNull());
  // The counter is wider than the 16-bit identifier because a uint16_t would wrap from 0xFFFF to 0
  // and the loop would never end.
  for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
    const Algorithm alg(static_cast<std::uint16_t>(v));
    EXPECT_EQ(alg.UsesCount(), v == 0x001A) << v;
    EXPECT_EQ(alg.UsesHash(), v == 0x0017) << v;
  }
}

TEST(AlgorithmTest, HashTable) {
  const std::pair<std::uint16_t, crypto::Hash> cases[] = {
      {0x0004, crypto::Hash::kSha1},     {0x000B, crypto::Hash::kSha256},
      {0x000C, crypto::Hash::kSha384},   {0x000D, crypto::Hash::kSha512},
      {0x0027, crypto::Hash::kSha3_256}, {0x0028, crypto::Hash::kSha3_384},
      {0x0029, crypto::Hash::kSha3_512},
  };
  for (const auto& [value, hash] : cases) {
    auto got = Algorithm(value).Hash();
    ASSERT_TRUE(got) << value;
    EXPECT_EQ(*got, hash) << value;
  }
  // Covers named algorithms that are no digests (0x0001, 0x0010), a gap between rows (0x0012), the
  // number just past the last digest (0x002A) and the largest value.
  for (std::uint16_t value : {0x0000, 0x0001, 0x0010, 0x0012, 0x002A, 0xFFFF}) {
    auto got = Algorithm(value).Hash();
    ASSERT_FALSE(got) << value;
    EXPECT_EQ(got.error().message(), base::Sprintf("hash algorithm not supported: 0x%x", value));
  }
  // The loop above builds its expectation with the same format string; this literal fixes the
  // outcome itself, hex without padding: 0x12 and not 0x0012.
  EXPECT_EQ(Algorithm(0x0012).Hash().error().message(), "hash algorithm not supported: 0x12");
}

TEST(AlgorithmTest, CurveTable) {
  // 0x0001 lies just below the first listed curve and 0x0010 above the last, so both must come
  // back empty.
  EXPECT_EQ(LookupCurve(EllipticCurve{0x0001}), std::nullopt);
  EXPECT_EQ(LookupCurve(EllipticCurve{0x0002}), 713);
  EXPECT_EQ(LookupCurve(EllipticCurve::kNistP256), crypto::kNidP256);
  EXPECT_EQ(LookupCurve(EllipticCurve::kNistP384), crypto::kNidP384);
  EXPECT_EQ(LookupCurve(EllipticCurve::kNistP521), crypto::kNidP521);
  EXPECT_EQ(LookupCurve(EllipticCurve{0x0010}), std::nullopt);
}

}  // namespace
}  // namespace tpm::legacy::tpm2
