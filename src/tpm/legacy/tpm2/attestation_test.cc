/*
 * Checks the decoders for attestation blocks, creation data and signatures, using RSA and ECC key
 * evidence from the test data and small hand-built byte strings. The parameterized test follows
 * the links between the pieces: the attestation carries the digest of the creation data and the
 * name of the public area. It appends extra bytes to show they are left alone, and cuts each
 * structure at every shorter length to show that truncation is an error. The other tests compare
 * exact error texts, where EOF means nothing was left for a field and unexpected EOF means a field
 * was cut partway.
 */
#include "tpm/legacy/tpm2/attestation.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "base/testutil/cat.h"
#include "crypto/digest.h"
#include "tpm/legacy/tpm2/public.h"
#include "tpm/testing/attestation_key.h"

namespace tpm::legacy::tpm2 {
namespace {

using testing::KeyKind;

using base::testutil::Cat;

class AttestationFixtureTest : public ::testing::TestWithParam<KeyKind> {};

TEST_P(AttestationFixtureTest, CreationEvidenceDecodesAndRefersToTheKey) {
  auto ak = testing::ReadAttestationKey(HALVANE_SOURCE_DIR "/src/tpm/testdata", GetParam());
  ASSERT_TRUE(ak) << ak.error().message();

  // The appended 0xEE must not matter, because decoding stops at the end of the structure.
  auto cd = DecodeCreationData(Cat({ak->creation_data, base::Bytes{0xEE}}));
  ASSERT_TRUE(cd) << cd.error().message();
  EXPECT_EQ(cd->PCRSelection.Hash, kAlgUnknown);  // made without PCRs: count 0
  EXPECT_TRUE(cd->PCRSelection.PCRs.empty());
  EXPECT_EQ(cd->ParentNameAlg, kAlgSHA256);
  EXPECT_TRUE(cd->ParentName.Digest);

  auto ad = DecodeAttestationData(Cat({ak->attestation, base::Bytes{0xEE}}));
  ASSERT_TRUE(ad) << ad.error().message();
  EXPECT_EQ(ad->Magic, kTPMGeneratedValue);
  EXPECT_EQ(ad->Type, kTagAttestCreation);
  ASSERT_TRUE(ad->AttestedCreationInfo);
  EXPECT_FALSE(ad->AttestedQuoteInfo);
  // The digest covers exactly the stored creation data, so it is computed without the 0xEE
  // appended above.
  EXPECT_EQ(ad->AttestedCreationInfo->OpaqueDigest,
            crypto::Digest(crypto::Hash::kSha256, ak->creation_data));
  auto pub = DecodePublic(ak->public_area).value();
  EXPECT_TRUE(ad->AttestedCreationInfo->Name.MatchesPublic(pub).value());

  // This decoder advances a reader owned by the caller, so both appended bytes must still be
  // unread afterwards.
  base::Bytes sig_bytes = Cat({ak->signature, base::Bytes{0xEE, 0xFF}});
  tpmutil::Reader r(sig_bytes);
  auto sig = DecodeSignature(r);
  ASSERT_TRUE(sig) << sig.error().message();
  EXPECT_EQ(r.Remaining(), 2u);
  if (GetParam() == KeyKind::kRsa) {
    EXPECT_EQ(sig->Alg, kAlgRSASSA);
    ASSERT_TRUE(sig->RSA);
    EXPECT_FALSE(sig->ECC);
    EXPECT_EQ(sig->RSA->HashAlg, kAlgSHA256);
    // An RSA signature is as wide as the modulus: 256 bytes for a 2048-bit key.
    EXPECT_EQ(sig->RSA->Signature.size(), 256u);
  } else {
    EXPECT_EQ(sig->Alg, kAlgECDSA);
    ASSERT_TRUE(sig->ECC);
    EXPECT_FALSE(sig->RSA);
    // Leading zeros are stripped from R, so a 32-byte integer can come out shorter and only an
    // upper bound holds for every signature.
    EXPECT_LE(sig->ECC->R.size(), 32u);
  }

  // Every cut of the three structures fails rather than reading past the end.
  for (std::size_t n = 0; n < ak->attestation.size(); ++n) {
    EXPECT_FALSE(DecodeAttestationData(base::ByteView(ak->attestation).first(n))) << n;
  }
  for (std::size_t n = 0; n < ak->creation_data.size(); ++n) {
    EXPECT_FALSE(DecodeCreationData(base::ByteView(ak->creation_data).first(n))) << n;
  }
  for (std::size_t n = 0; n < ak->signature.size(); ++n) {
    // Each cut needs its own reader, since a failed decode may already have consumed part of the
    // input.
    tpmutil::Reader cut(base::ByteView(ak->signature).first(n));
    EXPECT_FALSE(DecodeSignature(cut)) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, AttestationFixtureTest, ::testing::Values(KeyKind::kRsa, KeyKind::kEcc),
                         [](const auto& info) { return std::string(KeyKindName(info.param)); });

// A TPMS_ATTEST header: magic, type, empty signer, empty extra data, clock info, firmware.
base::Bytes AttestHeader(std::uint32_t magic, std::uint16_t type) {
  // Both integers go out big-endian. The four zeros at the end are two 16-bit lengths of 0, the
  // empty signer name and the empty extra data.
  base::Bytes b = {static_cast<std::uint8_t>(magic >> 24), static_cast<std::uint8_t>(magic >> 16),
                   static_cast<std::uint8_t>(magic >> 8), static_cast<std::uint8_t>(magic),
                   static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 0, 0, 0};
  // The clock info takes 8 + 4 + 4 + 1 = 17 bytes and the firmware version another 8, all zero.
  b.insert(b.end(), 17 + 8, 0);
  return b;
}

TEST(AttestationTest, DecodeErrors) {
  // A count of 2, then bank 0x000B with the 3-byte bitmap FF 00 00, bank 0x0004 with an all-zero
  // bitmap, and an empty PCR digest. The bytes are well formed, so only the number of banks can be
  // the reason for failure.
  const base::Bytes two_banks = {0, 0, 0, 2, 0, 0x0B, 3, 0xFF, 0, 0, 0, 0x04, 3, 0, 0, 0, 0, 0};
  struct Case {
    base::Bytes in;
    std::string want;
  };
  // Each input is valid up to the step it tests. The certify case supplies an empty name and then
  // ends, so the qualified name meets EOF; the last case announces 4 bytes of extra data but holds
  // 1, which gives unexpected EOF.
  const Case cases[] = {
      {{0, 0, 0, 0, 0x80, 0x18}, "incorrect magic value: 0"},
      {{0xFF, 0x54, 0x43, 0x47}, "decoding Magic/Type: EOF"},
      {AttestHeader(kTPMGeneratedValue, 0x8014), "only Quote, Certify & Creation attestation structures are supported, got type 0x8014"},
      {Cat({AttestHeader(kTPMGeneratedValue, 0x8018), two_banks}),
       "decoding AttestedQuoteInfo: decoding PCRSelection: got 2 TPMS_PCR_SELECTION items in TPML_PCR_SELECTION, expected 1"},
      {Cat({AttestHeader(kTPMGeneratedValue, 0x8017), base::Bytes{0, 0}}), "decoding AttestedCertifyInfo: decoding QualifiedName: EOF"},
      {base::Bytes{0xFF, 0x54, 0x43, 0x47, 0x80, 0x18, 0, 0, 0, 4, 1}, "decoding ExtraData/ClockInfo/FirmwareVersion: unexpected EOF"},
  };
  for (const Case& c : cases) {
    auto ad = DecodeAttestationData(c.in);
    ASSERT_FALSE(ad) << base::HexEncode(c.in);
    EXPECT_EQ(ad.error().message(), c.want) << base::HexEncode(c.in);
  }

  // The bank announces a 3-byte bitmap, but only 2 bytes follow.
  EXPECT_EQ(DecodeCreationData(base::Bytes{0, 0, 0, 1, 0, 0x0B, 3, 0x03, 0x00}).error().message(),
            "decodeOneTPMLPCRSelection returned error unexpected EOF");
  // The count claims 0xFFFFFFFF banks while the data holds a single bank of three bytes; the
  // decoder has to end with a plain EOF.
  EXPECT_EQ(DecodeCreationData(base::Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0x0B, 0}).error().message(),
            "decodeOneTPMLPCRSelection returned error EOF");
  // Four bytes of count, two of digest length and one of locality use up all seven bytes, leaving
  // none for the parent name algorithm.
  EXPECT_EQ(DecodeCreationData(base::Bytes{0, 0, 0, 0, 0, 0, 0}).error().message(),
            "decoding PCRDigest, Locality, ParentNameAlg: EOF");
}

TEST(AttestationTest, QuoteSelectionsAndDigests) {
  // Bit i of bitmap byte k stands for PCR 8k + i. In 03 00 01, byte 0 gives PCRs 0 and 1, and byte
  // 2 gives PCR 16. The digest follows as length 2 and AB CD.
  base::Bytes quote = Cat({AttestHeader(kTPMGeneratedValue, 0x8018),
                           base::Bytes{0, 0, 0, 1, 0, 0x0B, 3, 0x03, 0x00, 0x01, 0, 2, 0xAB, 0xCD}});
  auto ad = DecodeAttestationData(quote);
  ASSERT_TRUE(ad) << ad.error().message();
  ASSERT_TRUE(ad->AttestedQuoteInfo);
  EXPECT_EQ(ad->AttestedQuoteInfo->PCRSelection.Hash, kAlgSHA256);
  EXPECT_EQ(ad->AttestedQuoteInfo->PCRSelection.PCRs, (std::vector<int>{0, 1, 16}));
  EXPECT_EQ(ad->AttestedQuoteInfo->PCRDigest, (base::Bytes{0xAB, 0xCD}));
}

TEST(SignatureTest, SchemesAndIntegers) {
  struct Case {
    base::Bytes in;
    std::string want_error;  // empty: decodes
  };
  // The first two inputs show that an unsupported algorithm is reported before any field after it
  // is needed. In the ECC case R is complete with its one byte and S is missing altogether, hence
  // EOF.
  const Case cases[] = {
      {{0x00, 0x1A, 0x00, 0x0B}, "unsupported signature algorithm 0x1a"},
      {{0x00, 0x10}, "unsupported signature algorithm 0x10"},
      {{}, "decoding Alg: EOF"},
      {{0x00, 0x14, 0x00, 0x0B, 0x00, 0x04, 1}, "decoding RSA: unexpected EOF"},
      {{0x00, 0x18, 0x00, 0x0B, 0x00, 0x01, 1}, "decoding ECC: EOF"},
  };
  for (const Case& c : cases) {
    tpmutil::Reader r(c.in);
    auto sig = DecodeSignature(r);
    ASSERT_FALSE(sig) << base::HexEncode(c.in);
    EXPECT_EQ(sig.error().message(), c.want_error);
  }
  // R has length 3 and bytes 00 00 01, which reduce to the single byte 1. S has length 1 and byte
  // 00, so stripping its zeros leaves nothing.
  base::Bytes ecdsa = {0x00, 0x18, 0x00, 0x0B, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00};
  tpmutil::Reader r(ecdsa);
  auto sig = DecodeSignature(r);
  ASSERT_TRUE(sig) << sig.error().message();
  EXPECT_EQ(sig->ECC->R, base::Bytes{1});
  EXPECT_TRUE(sig->ECC->S.empty());
}

}  // namespace
}  // namespace tpm::legacy::tpm2
