// Identifier types of the typed TPM 2.0 structures: algorithm ids (TPM_ALG_ID), key sizes,
// elliptic-curve ids (TPM_ECC_CURVE) and the small TPM_NT, TPM_SE and TPM_SU enumerations, with
// their constant names and the digests and curves they stand for.
//
// Thread-safe: values and read-only tables.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "crypto/digest.h"

namespace tpm::tpm2 {

// A TPM algorithm identifier; prints as its decimal number.
enum class TPMAlgID : std::uint16_t {};
// A key size in bits.
using TPMKeyBits = std::uint16_t;
// A TPM elliptic-curve identifier; prints as its decimal number.
enum class TPMECCCurve : std::uint16_t {};
enum class TPMNT : std::uint8_t {};
enum class TPMSE : std::uint8_t {};
enum class TPMSU : std::uint16_t {};

inline constexpr TPMAlgID TPMAlgRSA{0x0001};
inline constexpr TPMAlgID TPMAlgTDES{0x0003};
inline constexpr TPMAlgID TPMAlgSHA1{0x0004};
inline constexpr TPMAlgID TPMAlgHMAC{0x0005};
inline constexpr TPMAlgID TPMAlgAES{0x0006};
inline constexpr TPMAlgID TPMAlgMGF1{0x0007};
inline constexpr TPMAlgID TPMAlgKeyedHash{0x0008};
inline constexpr TPMAlgID TPMAlgXOR{0x000A};
inline constexpr TPMAlgID TPMAlgSHA256{0x000B};
inline constexpr TPMAlgID TPMAlgSHA384{0x000C};
inline constexpr TPMAlgID TPMAlgSHA512{0x000D};
inline constexpr TPMAlgID TPMAlgSHA256192{0x000E};
inline constexpr TPMAlgID TPMAlgNull{0x0010};
inline constexpr TPMAlgID TPMAlgSM3256{0x0012};
inline constexpr TPMAlgID TPMAlgSM4{0x0013};
inline constexpr TPMAlgID TPMAlgRSASSA{0x0014};
inline constexpr TPMAlgID TPMAlgRSAES{0x0015};
inline constexpr TPMAlgID TPMAlgRSAPSS{0x0016};
inline constexpr TPMAlgID TPMAlgOAEP{0x0017};
inline constexpr TPMAlgID TPMAlgECDSA{0x0018};
inline constexpr TPMAlgID TPMAlgECDH{0x0019};
inline constexpr TPMAlgID TPMAlgECDAA{0x001A};
inline constexpr TPMAlgID TPMAlgSM2{0x001B};
inline constexpr TPMAlgID TPMAlgECSchnorr{0x001C};
inline constexpr TPMAlgID TPMAlgECMQV{0x001D};
inline constexpr TPMAlgID TPMAlgKDF1SP80056A{0x0020};
inline constexpr TPMAlgID TPMAlgKDF2{0x0021};
inline constexpr TPMAlgID TPMAlgKDF1SP800108{0x0022};
inline constexpr TPMAlgID TPMAlgECC{0x0023};
inline constexpr TPMAlgID TPMAlgSymCipher{0x0025};
inline constexpr TPMAlgID TPMAlgCamellia{0x0026};
inline constexpr TPMAlgID TPMAlgSHA3256{0x0027};
inline constexpr TPMAlgID TPMAlgSHA3384{0x0028};
inline constexpr TPMAlgID TPMAlgSHA3512{0x0029};
inline constexpr TPMAlgID TPMAlgSHAKE128{0x002A};
inline constexpr TPMAlgID TPMAlgSHAKE256{0x002B};
inline constexpr TPMAlgID TPMAlgSHAKE256192{0x002C};
inline constexpr TPMAlgID TPMAlgSHAKE256256{0x002D};
inline constexpr TPMAlgID TPMAlgSHAKE256512{0x002E};
inline constexpr TPMAlgID TPMAlgCMAC{0x003F};
inline constexpr TPMAlgID TPMAlgCTR{0x0040};
inline constexpr TPMAlgID TPMAlgOFB{0x0041};
inline constexpr TPMAlgID TPMAlgCBC{0x0042};
inline constexpr TPMAlgID TPMAlgCFB{0x0043};
inline constexpr TPMAlgID TPMAlgECB{0x0044};
inline constexpr TPMAlgID TPMAlgCCM{0x0050};
inline constexpr TPMAlgID TPMAlgGCM{0x0051};
inline constexpr TPMAlgID TPMAlgKW{0x0052};
inline constexpr TPMAlgID TPMAlgKWP{0x0053};
inline constexpr TPMAlgID TPMAlgEAX{0x0054};
inline constexpr TPMAlgID TPMAlgEDDSA{0x0060};
inline constexpr TPMAlgID TPMAlgEDDSAPH{0x0061};
inline constexpr TPMAlgID TPMAlgLMS{0x0070};
inline constexpr TPMAlgID TPMAlgXMSS{0x0071};
inline constexpr TPMAlgID TPMAlgKEYEDXOF{0x0080};
inline constexpr TPMAlgID TPMAlgKMACXOF128{0x0081};
inline constexpr TPMAlgID TPMAlgKMACXOF256{0x0082};
inline constexpr TPMAlgID TPMAlgKMAC128{0x0090};
inline constexpr TPMAlgID TPMAlgKMAC256{0x0091};

inline constexpr TPMECCCurve TPMECCNone{0x0000};
inline constexpr TPMECCCurve TPMECCNistP192{0x0001};
inline constexpr TPMECCCurve TPMECCNistP224{0x0002};
inline constexpr TPMECCCurve TPMECCNistP256{0x0003};
inline constexpr TPMECCCurve TPMECCNistP384{0x0004};
inline constexpr TPMECCCurve TPMECCNistP521{0x0005};
inline constexpr TPMECCCurve TPMECCBNP256{0x0010};
inline constexpr TPMECCCurve TPMECCBNP638{0x0011};
inline constexpr TPMECCCurve TPMECCSM2P256{0x0020};
inline constexpr TPMECCCurve TPMECCBrainpoolP256R1{0x0030};
inline constexpr TPMECCCurve TPMECCBrainpoolP384R1{0x0031};
inline constexpr TPMECCCurve TPMECCBrainpoolP512R1{0x0032};
inline constexpr TPMECCCurve TPMECCCurve25519{0x0040};
inline constexpr TPMECCCurve TPMECCCurve448{0x0041};

// The constant's name ("TPMAlgSHA256"), or the type and value in source form for a value
// without one ("TPMAlgID(0x7fff)", "TPMECCCurve(0x6)", ...).
std::string ConstantName(TPMAlgID alg);
std::string ConstantName(TPMECCCurve curve);
std::string ConstantName(TPMNT nt);
std::string ConstantName(TPMSE se);
std::string ConstantName(TPMSU su);

// The digest of SHA-1 and SHA-2 identifiers; any other fails with
// "unsupported hash algorithm: %v".
base::Result<crypto::Hash> Hash(TPMAlgID alg);
// The OpenSSL curve identifier (NID) of NIST P-224 to P-521; any other curve fails with
// "unsupported ECC curve: %v".
base::Result<int> Curve(TPMECCCurve curve);
// Like Curve, for key agreement: NIST P-256 to P-521 only.
base::Result<int> ECDHCurve(TPMECCCurve curve);

}  // namespace tpm::tpm2
