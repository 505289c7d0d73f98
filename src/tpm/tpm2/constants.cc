/*
 * Turns TPM identifiers into readable names and into the digests and curves the crypto code works
 * with. Each ConstantName overload scans its own table through NameIn, which falls back to the
 * type and hex value when no row matches. Hash and the two curve functions accept far fewer values
 * than the tables name, so an identifier that has a name may still be refused.
 */
#include "tpm/tpm2/constants.h"

#include <span>
#include <string_view>

#include "base/format.h"
#include "crypto/keys.h"

namespace tpm::tpm2 {
namespace {

// One row of a name table. The view points at a string literal, so it stays valid for the whole
// run.
template <class T>
struct Named {
  T value;
  std::string_view name;
};

// A constant added to the header needs a row here too, or it prints in the numeric form. The
// values are distinct, so row order affects only how many comparisons a lookup takes.
constexpr Named<TPMAlgID> kAlgNames[] = {
    {TPMAlgRSA, "TPMAlgRSA"},
    {TPMAlgTDES, "TPMAlgTDES"},
    {TPMAlgSHA1, "TPMAlgSHA1"},
    {TPMAlgHMAC, "TPMAlgHMAC"},
    {TPMAlgAES, "TPMAlgAES"},
    {TPMAlgMGF1, "TPMAlgMGF1"},
    {TPMAlgKeyedHash, "TPMAlgKeyedHash"},
    {TPMAlgXOR, "TPMAlgXOR"},
    {TPMAlgSHA256, "TPMAlgSHA256"},
    {TPMAlgSHA384, "TPMAlgSHA384"},
    {TPMAlgSHA512, "TPMAlgSHA512"},
    {TPMAlgSHA256192, "TPMAlgSHA256192"},
    {TPMAlgNull, "TPMAlgNull"},
    {TPMAlgSM3256, "TPMAlgSM3256"},
    {TPMAlgSM4, "TPMAlgSM4"},
    {TPMAlgRSASSA, "TPMAlgRSASSA"},
    {TPMAlgRSAES, "TPMAlgRSAES"},
    {TPMAlgRSAPSS, "TPMAlgRSAPSS"},
    {TPMAlgOAEP, "TPMAlgOAEP"},
    {TPMAlgECDSA, "TPMAlgECDSA"},
    {TPMAlgECDH, "TPMAlgECDH"},
    {TPMAlgECDAA, "TPMAlgECDAA"},
    {TPMAlgSM2, "TPMAlgSM2"},
    {TPMAlgECSchnorr, "TPMAlgECSchnorr"},
    {TPMAlgECMQV, "TPMAlgECMQV"},
    {TPMAlgKDF1SP80056A, "TPMAlgKDF1SP80056A"},
    {TPMAlgKDF2, "TPMAlgKDF2"},
    {TPMAlgKDF1SP800108, "TPMAlgKDF1SP800108"},
    {TPMAlgECC, "TPMAlgECC"},
    {TPMAlgSymCipher, "TPMAlgSymCipher"},
    {TPMAlgCamellia, "TPMAlgCamellia"},
    {TPMAlgSHA3256, "TPMAlgSHA3256"},
    {TPMAlgSHA3384, "TPMAlgSHA3384"},
    {TPMAlgSHA3512, "TPMAlgSHA3512"},
    {TPMAlgSHAKE128, "TPMAlgSHAKE128"},
    {TPMAlgSHAKE256, "TPMAlgSHAKE256"},
    {TPMAlgSHAKE256192, "TPMAlgSHAKE256192"},
    {TPMAlgSHAKE256256, "TPMAlgSHAKE256256"},
    {TPMAlgSHAKE256512, "TPMAlgSHAKE256512"},
    {TPMAlgCMAC, "TPMAlgCMAC"},
    {TPMAlgCTR, "TPMAlgCTR"},
    {TPMAlgOFB, "TPMAlgOFB"},
    {TPMAlgCBC, "TPMAlgCBC"},
    {TPMAlgCFB, "TPMAlgCFB"},
    {TPMAlgECB, "TPMAlgECB"},
    {TPMAlgCCM, "TPMAlgCCM"},
    {TPMAlgGCM, "TPMAlgGCM"},
    {TPMAlgKW, "TPMAlgKW"},
    {TPMAlgKWP, "TPMAlgKWP"},
    {TPMAlgEAX, "TPMAlgEAX"},
    {TPMAlgEDDSA, "TPMAlgEDDSA"},
    {TPMAlgEDDSAPH, "TPMAlgEDDSAPH"},
    {TPMAlgLMS, "TPMAlgLMS"},
    {TPMAlgXMSS, "TPMAlgXMSS"},
    {TPMAlgKEYEDXOF, "TPMAlgKEYEDXOF"},
    {TPMAlgKMACXOF128, "TPMAlgKMACXOF128"},
    {TPMAlgKMACXOF256, "TPMAlgKMACXOF256"},
    {TPMAlgKMAC128, "TPMAlgKMAC128"},
    {TPMAlgKMAC256, "TPMAlgKMAC256"},
};

constexpr Named<TPMECCCurve> kCurveNames[] = {
    {TPMECCNone, "TPMECCNone"},
    {TPMECCNistP192, "TPMECCNistP192"},
    {TPMECCNistP224, "TPMECCNistP224"},
    {TPMECCNistP256, "TPMECCNistP256"},
    {TPMECCNistP384, "TPMECCNistP384"},
    {TPMECCNistP521, "TPMECCNistP521"},
    {TPMECCBNP256, "TPMECCBNP256"},
    {TPMECCBNP638, "TPMECCBNP638"},
    {TPMECCSM2P256, "TPMECCSM2P256"},
    {TPMECCBrainpoolP256R1, "TPMECCBrainpoolP256R1"},
    {TPMECCBrainpoolP384R1, "TPMECCBrainpoolP384R1"},
    {TPMECCBrainpoolP512R1, "TPMECCBrainpoolP512R1"},
    {TPMECCCurve25519, "TPMECCCurve25519"},
    {TPMECCCurve448, "TPMECCCurve448"},
};

// The header gives these values no constants, so they are written out here. A value between the
// rows has no name: 3 prints as "TPMNT(0x3)".
constexpr Named<TPMNT> kNTNames[] = {
    {TPMNT{0}, "TPMNTOrdinary"}, {TPMNT{1}, "TPMNTCounter"}, {TPMNT{2}, "TPMNTBits"},
    {TPMNT{4}, "TPMNTExtend"},   {TPMNT{8}, "TPMNTPinFail"}, {TPMNT{9}, "TPMNTPinPass"},
};

// 2 has no row and prints as "TPMSE(0x2)".
constexpr Named<TPMSE> kSENames[] = {
    {TPMSE{0}, "TPMSEHMAC"}, {TPMSE{1}, "TPMSEPolicy"}, {TPMSE{3}, "TPMSETrial"}};

constexpr Named<TPMSU> kSUNames[] = {{TPMSU{0}, "TPMSUClear"}, {TPMSU{1}, "TPMSUState"}};

template <class T>
std::string NameIn(std::span<const Named<T>> table, T value, std::string_view type) {
  for (const Named<T>& n : table) {
    if (n.value == value) return std::string(n.name);
  }
  // An enum class does not convert to an integer by itself, hence the cast. TPMAlgID{2} matches no
  // row and gives "TPMAlgID(0x2)".
  return base::Sprintf("%s(%#x)", type, static_cast<unsigned>(value));
}

constexpr int kNidP224 = 713;  // NID_secp224r1

}  // namespace

// The template argument is spelled out because deduction cannot turn the array into a span; once T
// is fixed, the array converts implicitly.
std::string ConstantName(TPMAlgID alg) {
  return NameIn<TPMAlgID>(kAlgNames, alg, "TPMAlgID");
}
std::string ConstantName(TPMECCCurve curve) {
  return NameIn<TPMECCCurve>(kCurveNames, curve, "TPMECCCurve");
}
std::string ConstantName(TPMNT nt) { return NameIn<TPMNT>(kNTNames, nt, "TPMNT"); }
std::string ConstantName(TPMSE se) { return NameIn<TPMSE>(kSENames, se, "TPMSE"); }
std::string ConstantName(TPMSU su) { return NameIn<TPMSU>(kSUNames, su, "TPMSU"); }

// TPMAlgSHA3256 (0x0027) has a name but no case here, so it fails with its decimal number in the
// message: "unsupported hash algorithm: 39".
base::Result<crypto::Hash> Hash(TPMAlgID alg) {
  switch (static_cast<std::uint16_t>(alg)) {
    case 0x0004: return crypto::Hash::kSha1;
    case 0x000B: return crypto::Hash::kSha256;
    case 0x000C: return crypto::Hash::kSha384;
    case 0x000D: return crypto::Hash::kSha512;
  }
  return base::Fail(base::Errorf("unsupported hash algorithm: %v", alg));
}

base::Result<int> Curve(TPMECCCurve curve) {
  // The key-agreement curves and P-224; both fail alike for any other.
  if (curve == TPMECCNistP224) return kNidP224;
  // P-256, P-384 and P-521 are decided there, so a case added to ECDHCurve widens this function as
  // well.
  return ECDHCurve(curve);
}

// P-224 has no case, so TPMECCNistP224 succeeds in Curve but fails here with "unsupported ECC
// curve: 2".
base::Result<int> ECDHCurve(TPMECCCurve curve) {
  switch (static_cast<std::uint16_t>(curve)) {
    case 0x0003: return crypto::kNidP256;
    case 0x0004: return crypto::kNidP384;
    case 0x0005: return crypto::kNidP521;
  }
  return base::Fail(base::Errorf("unsupported ECC curve: %v", curve));
}

}  // namespace tpm::tpm2
