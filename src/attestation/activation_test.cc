/*
 * Tests the attestation key rules and the wrapping of a secret without a running TPM, on evidence
 * read from the test data directory. FixtureAK() supplies intact evidence, and each failing case
 * damages a fresh copy and expects the error of the rule that should stop it. Because the first
 * failing rule gives the error, the expected texts also pin the order of the rules. Edits to the
 * public area go through EditPublic(), which leaves the attestation unchanged, so an edit that no
 * earlier rule catches ends at the name comparison.
 */
#include "attestation/activation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/format.h"
#include "crypto/keys.h"
#include "tpm/legacy/tpm2/attestation.h"
#include "tpm/legacy/tpm2/public.h"
#include "tpm/testing/attestation_key.h"

namespace attestation {
namespace {

namespace tpm2 = tpm::legacy::tpm2;
using tpm::testing::KeyKind;

AKParameters FixtureAK(KeyKind kind) {
  auto ak = tpm::testing::ReadAttestationKey(HALVANE_SOURCE_DIR "/src/tpm/testdata", kind);
  // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
  // function that returns one.
  EXPECT_TRUE(ak) << ak.error().message();
  return AKParameters{ak->public_area, false, ak->creation_data, ak->attestation, ak->signature};
}

// Rewrites the AK's public area.
void EditPublic(AKParameters& ak, const std::function<void(tpm2::Public&)>& edit) {
  // Decoding, editing and encoding again keeps the area well formed, so the error comes from the
  // rule under test and not from the decoder. The attested name is not updated with it.
  tpm2::Public pub = tpm2::DecodePublic(ak.AkPublic).value();
  edit(pub);
  ak.AkPublic = pub.Encode().value();
}

// One RSA and one ECC key cover both signature paths. They also show that the unmodified fixtures
// pass, which the cases below rely on.
TEST(CheckAKParametersTest, TpmMadeKeysPass) {
  for (KeyKind kind : {KeyKind::kRsa, KeyKind::kEcc}) {
    ActivationParameters p{std::nullopt, FixtureAK(kind), {}};
    EXPECT_FALSE(p.CheckAKParameters()) << KeyKindName(kind) << ": " << p.CheckAKParameters().message();
  }
}

// A rule moved within CheckAKParameters() can change which text a case gets, so a failure here may
// mean a changed order and not a lost check.
TEST(CheckAKParametersTest, MutationsFailInRuleOrder) {
  struct Case {
    const char* what;
    KeyKind kind;
    std::function<void(AKParameters&)> mutate;
    // The exact error text, or empty when just the prefix is compared because the rest comes from
    // the signature verification.
    std::string want;
  };
  // Several cases flip a single bit. In the magic case, for example, the fourth byte 0x47 becomes
  // 0x46, which gives the ff544346 in the expected text.
  const Case cases[] = {
      {"signature of 7 bytes", KeyKind::kRsa, [](AKParameters& ak) { ak.CreationCertifySig.resize(7); },
       "signature is too short to be valid: only 7 bytes"},
      {"signature cut short", KeyKind::kRsa, [](AKParameters& ak) { ak.CreationCertifySig.resize(20); },
       "DecodeSignature() failed: decoding RSA: unexpected EOF"},
      {"public area cut", KeyKind::kRsa, [](AKParameters& ak) { ak.AkPublic.resize(3); },
       "DecodePublic() failed: decoding TPMT_PUBLIC: unexpected EOF"},
      {"creation data cut", KeyKind::kEcc, [](AKParameters& ak) { ak.CreationData.resize(5); },
       "DecodeCreationData() failed: decoding PCRDigest, Locality, ParentNameAlg: unexpected EOF"},
      {"magic changed", KeyKind::kRsa, [](AKParameters& ak) { ak.CreationCertify[3] ^= 1; },
       "DecodeAttestationData() failed: incorrect magic value: ff544346"},
      {"not a creation attestation", KeyKind::kRsa,
       [](AKParameters& ak) {
         // A certification of the same key: the creation digest (the last 34 bytes) replaced by
         // the key's name once more, as the qualified name.
         ak.CreationCertify[5] = 0x17;
         // The last 34 bytes are the digest with its 2-byte size, and the 36 before them are the
         // name: size, algorithm and 32 digest bytes. That is the range from 70 to 34 bytes before
         // the end. It is copied out before the resize, which would otherwise leave the iterators
         // unusable.
         const base::Bytes name(ak.CreationCertify.end() - 70, ak.CreationCertify.end() - 34);
         ak.CreationCertify.resize(ak.CreationCertify.size() - 34);
         ak.CreationCertify.insert(ak.CreationCertify.end(), name.begin(), name.end());
       },
       "attestation does not apply to creation data, got tag 8017"},
      {"key size 2047", KeyKind::kRsa,
       [](AKParameters& ak) { EditPublic(ak, [](tpm2::Public& p) { p.RSAParameters->KeyBits = 2047; }); },
       "attestation key too small: must be at least 2048 bits but was 2047 bits"},
      {"1024-bit modulus declared as 2048", KeyKind::kRsa,
       [](AKParameters& ak) {
         // KeyBits still says 2048, so the declared size passes and the count over the modulus has
         // to find 8 * 128 = 1024 bits.
         EditPublic(ak, [](tpm2::Public& p) { p.RSAParameters->ModulusRaw.resize(128); });
       },
       "attestation key too small: must be at least 2048 bits but was 1024 bits"},
      {"curve 17", KeyKind::kEcc,
       [](AKParameters& ak) {
         // 0x0011 is 17, one above the highest accepted identifier. The point is left alone, since
         // the curve is tested before the coordinate sizes.
         EditPublic(ak, [](tpm2::Public& p) { p.ECCParameters->CurveID = tpm2::EllipticCurve{0x0011}; });
       },
       "attestation key uses insecure curve"},
      {"31-byte X", KeyKind::kEcc,
       [](AKParameters& ak) { EditPublic(ak, [](tpm2::Public& p) { p.ECCParameters->Point.XRaw.resize(31); }); },
       "attestation key too small: must be at least 256 bits but was 248 bits"},
      {"creation data changed", KeyKind::kRsa, [](AKParameters& ak) { ak.CreationData[20] ^= 1; },
       "attestation refers to different public key"},
      {"fixedTPM cleared", KeyKind::kRsa,
       [](AKParameters& ak) { EditPublic(ak, [](tpm2::Public& p) { p.Attributes &= ~0x00000002u; }); },
       "AK is exportable"},
      {"sensitiveDataOrigin cleared", KeyKind::kEcc,
       [](AKParameters& ak) { EditPublic(ak, [](tpm2::Public& p) { p.Attributes &= ~0x00000020u; }); },
       "provided key is not limited to attestation"},
      {"restricted cleared", KeyKind::kRsa,
       [](AKParameters& ak) { EditPublic(ak, [](tpm2::Public& p) { p.Attributes &= ~0x00010000u; }); },
       "provided key is not limited to attestation"},
      {"another key's name", KeyKind::kRsa,
       [](AKParameters& ak) { EditPublic(ak, [](tpm2::Public& p) { p.RSAParameters->ModulusRaw[10] ^= 1; }); },
       "creation attestation refers to a different key"},
      {"null signing scheme", KeyKind::kRsa,
       [](AKParameters& ak) {
         // The name covers the scheme, so the attestation must name the edited key.
         EditPublic(ak, [](tpm2::Public& p) { p.RSAParameters->Sign.reset(); });
         // Decoded again after the edit so that the name below is computed over the area without a
         // scheme.
         tpm2::Public pub = tpm2::DecodePublic(ak.AkPublic).value();
         auto att = tpm2::DecodeAttestationData(ak.CreationCertify).value();
         // The new digest must replace the old one in the attestation, or the case would stop at
         // the name comparison and not reach the scheme test.
         const base::Bytes digest = pub.Name().value().Digest->Value;
         auto at = std::search(ak.CreationCertify.begin(), ak.CreationCertify.end(),
                               att.AttestedCreationInfo->Name.Digest->Value.begin(),
                               att.AttestedCreationInfo->Name.Digest->Value.end());
         // Overwrites in place, which works because both digests come from the same name algorithm
         // and have equal length. The old signature no longer fits these bytes, but the missing
         // scheme is reported before the signature is looked at.
         std::copy(digest.begin(), digest.end(), at);
       },
       "parsing public key: missing rsa signature scheme"},
      {"signature over other bytes", KeyKind::kRsa,
       [](AKParameters& ak) { ak.CreationCertifySig.back() ^= 1; },
       ""},  // prefix checked below
      {"ECDSA signature changed", KeyKind::kEcc,
       [](AKParameters& ak) { ak.CreationCertifySig.back() ^= 1; },
       "unable to verify attestation for ecdsa credential"},
      {"RSA signature for an ECC key", KeyKind::kEcc,
       [](AKParameters& ak) { ak.CreationCertifySig = FixtureAK(KeyKind::kRsa).CreationCertifySig; },
       "ecdsa public key provided for non-ecdsa signature"},
  };
  for (const Case& c : cases) {
    // Evidence is read anew for each case, so one mutation does not carry over into the next.
    AKParameters ak = FixtureAK(c.kind);
    c.mutate(ak);
    ActivationParameters p{std::nullopt, ak, {}};
    base::Error err = p.CheckAKParameters();
    ASSERT_TRUE(err) << c.what;
    // For the altered RSA signature the text after the prefix comes from the crypto layer, so it
    // is left out of the comparison.
    if (c.want.empty()) {
      EXPECT_TRUE(err.message().starts_with("could not verify attestation: ")) << c.what << ": " << err.message();
    } else {
      EXPECT_EQ(err.message(), c.want) << c.what;
    }
  }
}

// Curves 15 and 16 have no evidence of their own here. The identifier in the ECC fixture is
// swapped instead, and the later name error shows that the curve rule let it through.
TEST(CheckAKParametersTest, AcceptedCurves) {
  EXPECT_EQ(AcceptedAKCurves(), (std::set<std::uint16_t>{3, 4, 5, 15, 16}));
  for (std::uint16_t curve : {15, 16}) {
    AKParameters ak = FixtureAK(KeyKind::kEcc);
    EditPublic(ak, [&](tpm2::Public& p) { p.ECCParameters->CurveID = tpm2::EllipticCurve{curve}; });
    ActivationParameters p{std::nullopt, ak, {}};
    // Past the curve rule: the edited area no longer has the attested name.
    EXPECT_EQ(p.CheckAKParameters().message(), "creation attestation refers to a different key") << curve;
  }
}

// Covers the sizes of the two blobs for RSA and EC endorsement keys, then the failures of
// Generate() itself.
TEST(GenerateTest, WrapsASecretOfThirtyTwoBytes) {
  auto ek = crypto::PrivateKey::GenerateRsa(2048);
  ASSERT_TRUE(ek);
  ActivationParameters p{ek->Public(), FixtureAK(KeyKind::kRsa), {}};
  auto got = p.Generate();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->first.size(), 32u);
  // The 70 bytes are an outer size (2), an HMAC with its size (2 + 32) and the encrypted secret
  // with its own size (2 + 32). The prefix checked next holds 0x0044 = 68 for all that follows and
  // 0x0020 = 32 for the HMAC.
  EXPECT_EQ(got->second.Credential.size(), 70u);
  EXPECT_EQ(base::HexEncode(base::ByteView(got->second.Credential).first(4)), "00440020");
  // A 2048-bit RSA key gives 256 bytes of ciphertext, plus the 2-byte size.
  EXPECT_EQ(got->second.Secret.size(), 258u);

  auto ec = crypto::PrivateKey::GenerateEc(crypto::kNidP256);
  ActivationParameters with_ec{ec->Public(), FixtureAK(KeyKind::kEcc), {}};
  auto ec_got = with_ec.Generate();
  ASSERT_TRUE(ec_got) << ec_got.error().message();
  // For an EC key the blob carries a point: the outer size, then X and Y with a size in front of
  // each, 70 bytes in all.
  EXPECT_EQ(ec_got->second.Secret.size(), 2u + 2 + 32 + 2 + 32);

  // The attestation key is intact here because its rules run first; a bad one would hide the
  // missing endorsement key.
  ActivationParameters no_ek{std::nullopt, FixtureAK(KeyKind::kRsa), {}};
  EXPECT_EQ(no_ek.Generate().error().message(), "no EK provided");

  ActivationParameters failing_random{ek->Public(), FixtureAK(KeyKind::kRsa),
                                      [](std::size_t) -> base::Result<base::Bytes> {
                                        return base::Fail(base::Error("no entropy"));
                                      }};
  EXPECT_EQ(failing_random.Generate().error().message(), "error generating activation secret: no entropy");
  ActivationParameters short_random{ek->Public(), FixtureAK(KeyKind::kRsa),
                                    [](std::size_t) -> base::Result<base::Bytes> {
                                      // One byte short and without an error, so the length check
                                      // in Generate() has to catch it.
                                      return base::Bytes(31, 1);
                                    }};
  EXPECT_EQ(short_random.Generate().error().message(),
            "error generating activation secret: unexpected EOF");

  ActivationParameters bad_ak{ek->Public(), FixtureAK(KeyKind::kRsa), {}};
  // Three bytes are below the minimum of 8. The endorsement key is present, so the error can come
  // just from the attestation key.
  bad_ak.AttestationKey.CreationCertifySig.resize(3);
  EXPECT_EQ(bad_ak.Generate().error().message(), "signature is too short to be valid: only 3 bytes");
}

}  // namespace
}  // namespace attestation
