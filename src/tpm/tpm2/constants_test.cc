/*
 * Pins the text and the mappings that the TPM constants produce. Tables of raw numbers are turned
 * into typed constants and passed to ConstantName, including gaps in the numbering that must fall
 * back to a type name with the number in hex. The later tests take algorithm and curve identifiers
 * through Hash, Curve and ECDHCurve, checking the crypto value on success and the exact error text
 * on refusal. The tests share no state and can run in any order.
 */
#include "tpm/tpm2/constants.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "crypto/keys.h"

namespace tpm::tpm2 {
namespace {

TEST(ConstantNameTest, AlgorithmIds) {
  // The last three rows hold values without a name. They fix the fallback form: type name, then
  // lowercase hex without padding, so 0x7FFF gives "TPMAlgID(0x7fff)" and zero gives
  // "TPMAlgID(0x0)".
  const std::pair<std::uint16_t, const char*> cases[] = {
      {0x0001, "TPMAlgRSA"},          {0x0003, "TPMAlgTDES"},        {0x0004, "TPMAlgSHA1"},
      {0x0005, "TPMAlgHMAC"},         {0x0006, "TPMAlgAES"},         {0x0007, "TPMAlgMGF1"},
      {0x0008, "TPMAlgKeyedHash"},    {0x000A, "TPMAlgXOR"},         {0x000B, "TPMAlgSHA256"},
      {0x000C, "TPMAlgSHA384"},       {0x000D, "TPMAlgSHA512"},      {0x000E, "TPMAlgSHA256192"},
      {0x0010, "TPMAlgNull"},         {0x0012, "TPMAlgSM3256"},      {0x0013, "TPMAlgSM4"},
      {0x0014, "TPMAlgRSASSA"},       {0x0015, "TPMAlgRSAES"},       {0x0016, "TPMAlgRSAPSS"},
      {0x0017, "TPMAlgOAEP"},         {0x0018, "TPMAlgECDSA"},       {0x0019, "TPMAlgECDH"},
      {0x001A, "TPMAlgECDAA"},        {0x001B, "TPMAlgSM2"},         {0x001C, "TPMAlgECSchnorr"},
      {0x001D, "TPMAlgECMQV"},        {0x0020, "TPMAlgKDF1SP80056A"}, {0x0021, "TPMAlgKDF2"},
      {0x0022, "TPMAlgKDF1SP800108"}, {0x0023, "TPMAlgECC"},         {0x0025, "TPMAlgSymCipher"},
      {0x0026, "TPMAlgCamellia"},     {0x0027, "TPMAlgSHA3256"},     {0x0028, "TPMAlgSHA3384"},
      {0x0029, "TPMAlgSHA3512"},      {0x002A, "TPMAlgSHAKE128"},    {0x002B, "TPMAlgSHAKE256"},
      {0x002C, "TPMAlgSHAKE256192"},  {0x002D, "TPMAlgSHAKE256256"}, {0x002E, "TPMAlgSHAKE256512"},
      {0x003F, "TPMAlgCMAC"},         {0x0040, "TPMAlgCTR"},         {0x0041, "TPMAlgOFB"},
      {0x0042, "TPMAlgCBC"},          {0x0043, "TPMAlgCFB"},         {0x0044, "TPMAlgECB"},
      {0x0050, "TPMAlgCCM"},          {0x0051, "TPMAlgGCM"},         {0x0052, "TPMAlgKW"},
      {0x0053, "TPMAlgKWP"},          {0x0054, "TPMAlgEAX"},         {0x0060, "TPMAlgEDDSA"},
      {0x0061, "TPMAlgEDDSAPH"},      {0x0070, "TPMAlgLMS"},         {0x0071, "TPMAlgXMSS"},
      {0x0080, "TPMAlgKEYEDXOF"},     {0x0081, "TPMAlgKMACXOF128"},  {0x0082, "TPMAlgKMACXOF256"},
      {0x0090, "TPMAlgKMAC128"},      {0x0091, "TPMAlgKMAC256"},
      {0x0000, "TPMAlgID(0x0)"},      {0x0002, "TPMAlgID(0x2)"},     {0x7FFF, "TPMAlgID(0x7fff)"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row. The streamed
  // value prints in decimal: a failure for 0x000B shows 11.
  for (const auto& [value, name] : cases) {
    EXPECT_EQ(ConstantName(TPMAlgID{value}), name) << value;
  }
  // The selector errors of the unions print their selector with %v too, so a change to names here
  // would also change those messages.
  EXPECT_EQ(base::Sprintf("%v", TPMAlgSHA256), "11");  // the ordinary format is the number
}

TEST(ConstantNameTest, CurvesAndSmallEnumerations) {
  // The value 0x0006 falls in the gap between NistP521 (5) and BNP256 (0x10), so it must come out
  // as hex under the curve's type name.
  const std::pair<std::uint16_t, const char*> curves[] = {
      {0x0000, "TPMECCNone"},         {0x0001, "TPMECCNistP192"},
      {0x0002, "TPMECCNistP224"},     {0x0003, "TPMECCNistP256"},
      {0x0004, "TPMECCNistP384"},     {0x0005, "TPMECCNistP521"},
      {0x0010, "TPMECCBNP256"},       {0x0011, "TPMECCBNP638"},
      {0x0020, "TPMECCSM2P256"},      {0x0030, "TPMECCBrainpoolP256R1"},
      {0x0031, "TPMECCBrainpoolP384R1"}, {0x0032, "TPMECCBrainpoolP512R1"},
      {0x0040, "TPMECCCurve25519"},   {0x0041, "TPMECCCurve448"},
      {0x0006, "TPMECCCurve(0x6)"},
  };
  for (const auto& [value, name] : curves) {
    EXPECT_EQ(ConstantName(TPMECCCurve{value}), name) << value;
  }
  EXPECT_EQ(ConstantName(TPMNT{9}), "TPMNTPinPass");
  // 3 has no name in this enumeration, so the fallback applies here as well, with this type's own
  // prefix.
  EXPECT_EQ(ConstantName(TPMNT{3}), "TPMNT(0x3)");
  EXPECT_EQ(ConstantName(TPMSE{3}), "TPMSETrial");
  EXPECT_EQ(ConstantName(TPMSU{1}), "TPMSUState");
}

TEST(TPMAlgIDTest, HashCoversSha1AndSha2Only) {
  EXPECT_EQ(Hash(TPMAlgSHA1).value(), crypto::Hash::kSha1);
  EXPECT_EQ(Hash(TPMAlgSHA256).value(), crypto::Hash::kSha256);
  EXPECT_EQ(Hash(TPMAlgSHA384).value(), crypto::Hash::kSha384);
  EXPECT_EQ(Hash(TPMAlgSHA512).value(), crypto::Hash::kSha512);
  // Errors carry the identifier in decimal: 0x0027 is reported as 39, and TPMAlgNull, 0x0010, as
  // 16. Having a name in ConstantName does not imply having a hash here.
  EXPECT_EQ(Hash(TPMAlgSHA3256).error().message(), "unsupported hash algorithm: 39");
  EXPECT_EQ(Hash(TPMAlgNull).error().message(), "unsupported hash algorithm: 16");
}

TEST(TPMECCCurveTest, CurvesAndKeyAgreementCurves) {
  // P-224 separates the two lookups: Curve accepts it, while ECDHCurve below refuses it with
  // identifier 2.
  EXPECT_EQ(Curve(TPMECCNistP224).value(), 713);
  EXPECT_EQ(Curve(TPMECCNistP256).value(), crypto::kNidP256);
  EXPECT_EQ(Curve(TPMECCNistP384).value(), crypto::kNidP384);
  EXPECT_EQ(Curve(TPMECCNistP521).value(), crypto::kNidP521);
  // P-192 has a name but no mapping, so it is refused like an unknown curve.
  EXPECT_EQ(Curve(TPMECCNistP192).error().message(), "unsupported ECC curve: 1");
  EXPECT_EQ(ECDHCurve(TPMECCNistP224).error().message(), "unsupported ECC curve: 2");
  EXPECT_EQ(ECDHCurve(TPMECCNistP256).value(), crypto::kNidP256);
  EXPECT_EQ(ECDHCurve(TPMECCNistP521).value(), crypto::kNidP521);
  // 0x0030 appears as 48 in the message.
  EXPECT_EQ(ECDHCurve(TPMECCBrainpoolP256R1).error().message(), "unsupported ECC curve: 48");
}

}  // namespace
}  // namespace tpm::tpm2
