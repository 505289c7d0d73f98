/*
 * Exercises the TPMT_PUBLIC code without a TPM, on two kinds of input. Committed RSA and ECC
 * fixtures are decoded, encoded, named and exported, and the results are compared with the bytes,
 * name and PEM stored beside them. Hand-built areas then reach what those fixtures lack: other
 * schemes, curves and object types, and failing input. Comparisons are mostly made on encoded
 * bytes, because a TPM name is a digest over them and one changed byte gives another name. Error
 * messages are compared as text, so rewording one in the codec breaks tests here.
 */
#include "tpm/legacy/tpm2/public.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "base/testutil/cat.h"
#include "tpm/legacy/tpm2/name.h"
#include "tpm/testing/attestation_key.h"

namespace tpm::legacy::tpm2 {
namespace {

using testing::KeyKind;

const std::string kFixtureDir = HALVANE_SOURCE_DIR "/src/tpm/testdata";

using base::testutil::Cat;

class PublicFixtureTest : public ::testing::TestWithParam<KeyKind> {};

TEST_P(PublicFixtureTest, TpmMadeAreaRoundTripsNamesAndExports) {
  auto ak = testing::ReadAttestationKey(kFixtureDir, GetParam());
  ASSERT_TRUE(ak) << ak.error().message();
  auto pub = DecodePublic(ak->public_area);
  ASSERT_TRUE(pub) << pub.error().message();

  EXPECT_EQ(pub->Type, GetParam() == KeyKind::kRsa ? kAlgRSA : kAlgECC);
  EXPECT_EQ(pub->NameAlg, kAlgSHA256);
  // 0x72 is bits 1, 4, 5 and 6 and 0x00050000 is bits 16 and 18: fixedTPM, fixedParent,
  // sensitiveDataOrigin, userWithAuth, restricted and sign, the same list that
  // CreateAttestationKey passes to tpm2_create.
  EXPECT_EQ(pub->Attributes, 0x00050072u);
  if (GetParam() == KeyKind::kRsa) {
    ASSERT_TRUE(pub->RSAParameters);
    EXPECT_FALSE(pub->RSAParameters->Symmetric);
    ASSERT_TRUE(pub->RSAParameters->Sign);
    EXPECT_EQ(pub->RSAParameters->Sign->Alg, kAlgRSASSA);
    EXPECT_EQ(pub->RSAParameters->Sign->Hash, kAlgSHA256);
    EXPECT_EQ(pub->RSAParameters->KeyBits, 2048);
    EXPECT_EQ(pub->RSAParameters->ModulusRaw.size(), 256u);
  } else {
    ASSERT_TRUE(pub->ECCParameters);
    EXPECT_EQ(pub->ECCParameters->CurveID, EllipticCurve::kNistP256);
    ASSERT_TRUE(pub->ECCParameters->Sign);
    EXPECT_EQ(pub->ECCParameters->Sign->Alg, kAlgECDSA);
    EXPECT_FALSE(pub->ECCParameters->KDF);
  }

  // Bytes after the structure are ignored.
  base::Bytes longer = Cat({ak->public_area, base::Bytes{1, 2, 3}});
  auto again = DecodePublic(longer);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Encode().value(), ak->public_area);

  auto name = pub->Name();
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->Handle);
  // The digest alone is not the name: the two-byte algorithm, 0x000B for SHA-256, has to be put in
  // front before the comparison.
  EXPECT_EQ(Cat({base::Bytes{0x00, 0x0B}, name->Digest->Value}), ak->name);

  // The TPM's own name, read as a TPM2B_NAME, matches the area.
  base::Bytes tpm2b_name = Cat({base::Bytes{0, static_cast<std::uint8_t>(ak->name.size())}, ak->name});
  // The buffer starts with 00 22, the size of a 34-byte name: two bytes of algorithm and 32 of
  // digest. A constant high size byte works only for names shorter than 256 bytes.
  tpmutil::Reader r(tpm2b_name);
  auto decoded = DecodeName(r);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->MatchesPublic(*pub).value(), true);

  auto key = pub->Key();
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key->MarshalPkixPem(), ak->pem);
}

// Tries each proper prefix, from no bytes to one byte short. A cut before a field gives "EOF" and
// a cut inside one gives "unexpected EOF"; the loop passes through both, so either ending is
// accepted.
TEST_P(PublicFixtureTest, EveryTruncationFailsNamingTheField) {
  auto ak = testing::ReadAttestationKey(kFixtureDir, GetParam());
  ASSERT_TRUE(ak) << ak.error().message();
  const base::Bytes& full = ak->public_area;
  for (std::size_t n = 0; n < full.size(); ++n) {
    auto pub = DecodePublic(base::ByteView(full).first(n));
    ASSERT_FALSE(pub) << n;
    const std::string& msg = pub.error().message();
    EXPECT_TRUE(msg.ends_with(": EOF") || msg.ends_with(": unexpected EOF")) << n << ": " << msg;
  }
}

// GoogleTest needs parameter names that are unique, non-empty and alphanumeric, which the fixture
// stems are. kRsaPss is not in the list, so the two-way RSA or ECC choices in the tests above are
// enough.
INSTANTIATE_TEST_SUITE_P(Keys, PublicFixtureTest, ::testing::Values(KeyKind::kRsa, KeyKind::kEcc),
                         [](const auto& info) { return std::string(KeyKindName(info.param)); });

// An RSA area: RSA, SHA-256, attributes 0x00050072, empty policy, no symmetric scheme,
// RSASSA-SHA256, 2048 bits, then the exponent and a modulus of `modulus` bytes.
base::Bytes RsaArea(std::uint32_t exponent, base::ByteView modulus) {
  // Exponent and modulus size are split into big-endian bytes: 65537 becomes 00 01 00 01, and a
  // 256-byte modulus gets the size 01 00. The bit count stays 2048 whatever is passed, so only a
  // 256-byte modulus agrees with it.
  return Cat({base::Bytes{0x00, 0x01, 0x00, 0x0B, 0x00, 0x05, 0x00, 0x72, 0x00, 0x00,
                          0x00, 0x10, 0x00, 0x14, 0x00, 0x0B, 0x08, 0x00,
                          static_cast<std::uint8_t>(exponent >> 24),
                          static_cast<std::uint8_t>(exponent >> 16),
                          static_cast<std::uint8_t>(exponent >> 8),
                          static_cast<std::uint8_t>(exponent),
                          static_cast<std::uint8_t>(modulus.size() >> 8),
                          static_cast<std::uint8_t>(modulus.size())},
              modulus});
}

TEST(PublicTest, RsaExponentZeroMeans65537) {
  auto ak = testing::ReadAttestationKey(kFixtureDir, KeyKind::kRsa);
  ASSERT_TRUE(ak);
  // Copied out, because the decoded record is a temporary that is gone after this statement.
  const base::Bytes modulus = DecodePublic(ak->public_area)->RSAParameters->ModulusRaw;
  for (auto [raw, want] : {std::pair<std::uint32_t, std::uint64_t>{0, 65537}, {3, 3}, {65537, 65537}}) {
    auto pub = DecodePublic(RsaArea(raw, modulus));
    ASSERT_TRUE(pub) << pub.error().message();
    auto key = pub->Key();
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(key->RsaExponent(), want);
    // The raw value must survive: an exponent of 0 is written back as 0, not as 65537, or the area
    // would no longer hash to the TPM's name.
    EXPECT_EQ(pub->Encode().value(), RsaArea(raw, modulus));
  }
}

TEST(PublicTest, EccOnAnUnlistedCurveDecodesButHasNoKey) {
  auto ak = testing::ReadAttestationKey(kFixtureDir, KeyKind::kEcc);
  ASSERT_TRUE(ak);
  base::Bytes area = ak->public_area;
  auto pub = DecodePublic(area).value();
  // Decoding keeps a curve number it has no implementation for, so such an area can still be
  // re-encoded; only Key() has to refuse it.
  pub.ECCParameters->CurveID = EllipticCurve{0x0001};
  auto p192 = DecodePublic(pub.Encode().value());
  ASSERT_TRUE(p192) << p192.error().message();
  auto key = p192->Key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(), "no curve implementation matches TPM curve 0x1");

  // A point that is not on the curve is refused rather than turned into a key.
  pub.ECCParameters->CurveID = EllipticCurve::kNistP256;
  // For a given X at most two Y values lie on the curve, so flipping the lowest bit of the
  // fixture's Y moves the point off it.
  pub.ECCParameters->Point.YRaw.back() ^= 1;
  EXPECT_FALSE(pub.Key());
}

TEST(PublicTest, SchemesAndParameterEncodings) {
  struct Case {
    const char* what;
    Public pub;
    base::Bytes want_params;  // the bytes after the 10-byte header (empty policy)
  };
  // The initializers are positional: type, name algorithm, attributes, policy, then the RSA, ECC,
  // symmetric cipher and keyed hash records. A record in the wrong slot leaves the one that the
  // type names empty.
  Public ecdaa{kAlgECC, kAlgSHA256, 0, {}, {}, ECCParams{}, {}, {}};
  ecdaa.ECCParameters->Sign = SigScheme{kAlgECDAA, kAlgSHA256, 1};
  ecdaa.ECCParameters->CurveID = EllipticCurve::kNistP256;
  ecdaa.ECCParameters->KDF = KDFScheme{kAlgKDF2, kAlgSHA256};
  // Both schemes carry leftovers, key bits and mode in one and a hash in the other. Each must
  // shrink to the two bytes 00 10, since a NULL scheme has no further fields on the wire.
  Public zero_alg{kAlgRSA, kAlgSHA256, 0, {}, RSAParams{}, {}, {}, {}};
  zero_alg.RSAParameters->Symmetric = SymScheme{Algorithm(0), 128, kAlgCFB};
  zero_alg.RSAParameters->Sign = SigScheme{kAlgNull, kAlgSHA256, 0};
  Public aes{kAlgRSA, kAlgSHA256, 0, {}, RSAParams{}, {}, {}, {}};
  aes.RSAParameters->Symmetric = SymScheme{kAlgAES, 128, kAlgCFB};
  Public hmac{kAlgKeyedHash, kAlgSHA256, 0, {}, {}, {}, {}, KeyedHashParams{kAlgHMAC, kAlgSHA1, {}, {}}};
  Public xorp{kAlgKeyedHash, kAlgSHA256, 0, {}, {}, {}, {}, KeyedHashParams{kAlgXOR, kAlgSHA256, kAlgKDF2, {7}}};

  const Case cases[] = {
      {"ECDAA with count, KDF2", ecdaa,
       {0x00, 0x10, 0x00, 0x1A, 0x00, 0x0B, 0x00, 0x01, 0x00, 0x03, 0x00, 0x21, 0x00, 0x0B, 0, 0, 0, 0}},
      {"schemes with alg 0 are written as NULL", zero_alg,
       {0x00, 0x10, 0x00, 0x10, 0x00, 0x00, 0, 0, 0, 0, 0x00, 0x00}},
      {"AES-128-CFB", aes, {0x00, 0x06, 0x00, 0x80, 0x00, 0x43, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"keyed hash without parameters", Public{kAlgKeyedHash, kAlgSHA256, 0, {}, {}, {}, {}, {}},
       {0x00, 0x10, 0x00, 0x00}},
      {"keyed hash HMAC", hmac, {0x00, 0x05, 0x00, 0x04, 0x00, 0x00}},
      {"keyed hash XOR", xorp, {0x00, 0x0A, 0x00, 0x0B, 0x00, 0x21, 0x00, 0x01, 0x07}},
      {"symmetric cipher, empty unique",
       Public{kAlgSymCipher, kAlgSHA256, 0, {}, {}, {}, SymCipherParams{SymScheme{kAlgAES, 256, kAlgCFB}, {}}, {}},
       {0x00, 0x06, 0x01, 0x00, 0x00, 0x43, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    auto encoded = c.pub.Encode();
    ASSERT_TRUE(encoded) << c.what << ": " << encoded.error().message();
    // The header is type (2), name algorithm (2), attributes (4) and the policy size (2). This
    // check must come first, because subspan(10) on a shorter buffer is undefined.
    ASSERT_GE(encoded->size(), 10u) << c.what;
    EXPECT_EQ(base::HexEncode(base::ByteView(*encoded).subspan(10)), base::HexEncode(c.want_params))
        << c.what;
    auto decoded = DecodePublic(*encoded);
    ASSERT_TRUE(decoded) << c.what << ": " << decoded.error().message();
    // Bytes are compared rather than records, because a record may hold values that encoding
    // drops, as the NULL schemes above do.
    EXPECT_EQ(decoded->Encode().value(), *encoded) << c.what;
  }
}

TEST(PublicTest, DecodeErrors) {
  struct Case {
    base::Bytes in;
    std::string want;
  };
  const base::Bytes header = {0x00, 0x01, 0x00, 0x0B, 0x00, 0x05, 0x00, 0x72, 0x00, 0x00};
  // Overwrites only the two type bytes of the RSA header, so 0x0023 turns it into an ECC area, and
  // appends the parameters under test.
  auto with_type = [&](std::uint16_t type, base::Bytes rest) {
    base::Bytes b = header;
    b[0] = static_cast<std::uint8_t>(type >> 8);
    b[1] = static_cast<std::uint8_t>(type);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
  };
  // Most inputs stop just where the next field is due, which pins the order of reads and the label
  // of each step. In the long RSA case the modulus size says 0x0100, 256 bytes, but one byte
  // follows. The keyed hash scheme 0x14 is reported as unsupported although nothing follows it, so
  // the algorithm is judged before its parameters are read.
  const Case cases[] = {
      {{}, "decoding TPMT_PUBLIC: EOF"},
      {{0x00}, "decoding TPMT_PUBLIC: unexpected EOF"},
      {{0x00, 0x01}, "decoding TPMT_PUBLIC: EOF"},
      {{0x00, 0x01, 0x00, 0x0B, 0x00, 0x05, 0x00, 0x72, 0x00, 0x04, 0xAA}, "decoding TPMT_PUBLIC: unexpected EOF"},
      {with_type(0x0002, {}), "unsupported type in TPMT_PUBLIC: 0x2"},
      {with_type(0x0001, {}), "decoding Symmetric: decoding Alg: EOF"},
      {with_type(0x0001, {0x00, 0x06, 0x00}), "decoding Symmetric: decoding KeyBits, Mode: unexpected EOF"},
      {with_type(0x0001, {0x00, 0x10}), "decoding Sign: decoding Alg: EOF"},
      {with_type(0x0001, {0x00, 0x10, 0x00, 0x14}), "decoding Sign: decoding Hash: EOF"},
      {with_type(0x0023, {0x00, 0x10, 0x00, 0x1A, 0x00, 0x0B}), "decoding Sign: decoding Count: EOF"},
      {with_type(0x0001, {0x00, 0x10, 0x00, 0x10, 0x08, 0x00, 0, 0, 0, 0, 0x01, 0x00, 0xAB}),
       "decoding KeyBits, Exponent, Modulus: unexpected EOF"},
      {with_type(0x0023, {0x00, 0x10, 0x00, 0x10}), "decoding CurveID: EOF"},
      {with_type(0x0023, {0x00, 0x10, 0x00, 0x10, 0x00, 0x03, 0x00, 0x21}), "decoding KDF: decoding Hash: EOF"},
      {with_type(0x0023, {0x00, 0x10, 0x00, 0x10, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00}), "decoding Point: EOF"},
      {with_type(0x0025, {0x00, 0x10, 0x00}), "decoding Unique: unexpected EOF"},
      {with_type(0x0008, {}), "decoding Alg: EOF"},
      {with_type(0x0008, {0x00, 0x0A, 0x00, 0x0B}), "decoding Alg Params: EOF"},
      {with_type(0x0008, {0x00, 0x14}), "decoding Alg Params: unsupported KeyedHash Algorithm: 0x14"},
      {with_type(0x0008, {0x00, 0x10}), "decoding Unique: EOF"},
  };
  for (const Case& c : cases) {
    auto pub = DecodePublic(c.in);
    ASSERT_FALSE(pub) << base::HexEncode(c.in);
    EXPECT_EQ(pub.error().message(), c.want) << base::HexEncode(c.in);
  }
}

TEST(PublicTest, EncodeAndKeyErrors) {
  // No parameter record is set, and the message must still blame the type.
  Public unknown{Algorithm(0x0002), kAlgSHA256, 0, {}, {}, {}, {}, {}};
  EXPECT_EQ(unknown.Encode().error().message(),
            "encoding RSAParameters, ECCParameters, SymCipherParameters or KeyedHash: "
            "unsupported type in TPMT_PUBLIC: 0x2");
  Public bad_hash{kAlgKeyedHash, kAlgSHA256, 0, {}, {}, {}, {}, KeyedHashParams{kAlgRSA, {}, {}, {}}};
  EXPECT_EQ(bad_hash.Encode().error().message(),
            "encoding RSAParameters, ECCParameters, SymCipherParameters or KeyedHash: "
            "encoding Alg Params: unsupported KeyedHash Algorithm: 0x1");
  // 0x10000 bytes is one more than a 16-bit size field can state. Only the start of the message is
  // checked, as the rest comes from the packing code.
  Public big_policy{kAlgRSA, kAlgSHA256, 0, tpmutil::U16Bytes(0x10000, 0), RSAParams{}, {}, {}, {}};
  EXPECT_TRUE(big_policy.Encode().error().message().starts_with(
      "encoding Type, NameAlg, Attributes, AuthPolicy: "));
  // A symmetric cipher object has a public area but no public key, so Key() fails on the type.
  Public sym{kAlgSymCipher, kAlgSHA256, 0, {}, {}, {}, SymCipherParams{}, {}};
  EXPECT_EQ(sym.Key().error().message(), "unsupported public key type 0x25");
  Public no_name_alg{kAlgRSA, Algorithm(0x0007), 0, {}, RSAParams{}, {}, {}, {}};
  EXPECT_EQ(no_name_alg.Name().error().message(), "hash algorithm not supported: 0x7");
}

}  // namespace
}  // namespace tpm::legacy::tpm2
