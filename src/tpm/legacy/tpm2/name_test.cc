/*
 * Covers the three forms a name can take, the error text for each kind of malformed input, and the
 * comparison with a public area. The decoding tests use hand-built bytes that start with the
 * 16-bit length; the comparison test takes its public area from the ECC key in the test data.
 */
#include "tpm/legacy/tpm2/name.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "tpm/legacy/tpm2/public.h"
#include "tpm/testing/attestation_key.h"

namespace tpm::legacy::tpm2 {
namespace {

base::Bytes Repeat(std::initializer_list<std::uint8_t> prefix, std::size_t n, std::uint8_t fill) {
  base::Bytes b(prefix);
  b.insert(b.end(), n, fill);
  return b;
}

TEST(NameTest, DecodesEmptyHandleAndDigestNames) {
  {
    // A zero length is a complete name, so the 0xFF after it stays in the reader.
    base::Bytes in = {0x00, 0x00, 0xFF};
    tpmutil::Reader r(in);
    auto name = DecodeName(r);
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->Handle);
    EXPECT_FALSE(name->Digest);
    EXPECT_EQ(r.Remaining(), 1u);
    EXPECT_EQ(name->MatchesPublic(Public{}).error().message(),
              "Name doesn't have a Digest, can't compare to Public");
  }
  {
    base::Bytes in = {0x00, 0x04, 0x81, 0x01, 0x00, 0x02};
    tpmutil::Reader r(in);
    auto name = DecodeName(r);
    ASSERT_TRUE(name);
    ASSERT_TRUE(name->Handle);
    EXPECT_EQ(tpmutil::HandleValue(*name->Handle), 0x81010002u);
  }
  {
    // The length 0x22 is 34: two bytes of algorithm and 32 of SHA-256 digest.
    base::Bytes in = Repeat({0x00, 0x22, 0x00, 0x0B}, 32, 0x5A);
    tpmutil::Reader r(in);
    auto name = DecodeName(r);
    ASSERT_TRUE(name) << name.error().message();
    ASSERT_TRUE(name->Digest);
    EXPECT_EQ(name->Digest->Alg, kAlgSHA256);
    EXPECT_EQ(name->Digest->Value, base::Bytes(32, 0x5A));
  }
}

TEST(NameTest, DecodeErrors) {
  struct Case {
    base::Bytes in;
    std::string want;
  };
  // The errors separate the outer length from the content. In the second row the outer field is
  // short, so no digest prefix appears. In the third the outer length 12 is right, but after the
  // algorithm only 10 of 32 digest bytes remain. The fifth holds one byte of a two-byte algorithm.
  const Case cases[] = {
      {{}, "EOF"},
      {{0x00, 0x05, 0x00}, "unexpected EOF"},
      {Repeat({0x00, 0x0C, 0x00, 0x0B}, 10, 0), "decoding Digest: decoding Value: unexpected EOF"},
      {{0x00, 0x02, 0x00, 0x0B}, "decoding Digest: decoding Value: EOF"},
      {{0x00, 0x01, 0x00}, "decoding Digest: decoding Alg: unexpected EOF"},
      {Repeat({0x00, 0x22, 0x00, 0x07}, 32, 0), "decoding Digest: hash algorithm not supported: 0x7"},
  };
  for (const Case& c : cases) {
    tpmutil::Reader r(c.in);
    auto name = DecodeName(r);
    ASSERT_FALSE(name) << base::HexEncode(c.in);
    EXPECT_EQ(name.error().message(), c.want) << base::HexEncode(c.in);
  }
}

TEST(NameTest, MatchesPublicComparesDigestBytesOnly) {
  auto ak = testing::ReadAttestationKey(HALVANE_SOURCE_DIR "/src/tpm/testdata", testing::KeyKind::kEcc);
  ASSERT_TRUE(ak);
  auto pub = DecodePublic(ak->public_area).value();
  const base::Bytes digest = pub.Name().value().Digest.value().Value;
  auto name_of = [](Algorithm alg, base::Bytes value) {
    return Name{std::nullopt, HashValue{alg, std::move(value)}};
  };
  EXPECT_TRUE(name_of(kAlgSHA256, digest).MatchesPublic(pub).value());
  EXPECT_TRUE(name_of(kAlgSHA1, digest).MatchesPublic(pub).value());  // algorithms not compared
  // A matching 20-byte prefix is still unequal, because the lengths must agree as well.
  EXPECT_FALSE(name_of(kAlgSHA1, base::Bytes(digest.begin(), digest.begin() + 20))
                   .MatchesPublic(pub)
                   .value());
  base::Bytes flipped = digest;
  // One changed bit is enough to break the match.
  flipped[0] ^= 1;
  EXPECT_FALSE(name_of(kAlgSHA256, flipped).MatchesPublic(pub).value());
}

}  // namespace
}  // namespace tpm::legacy::tpm2
