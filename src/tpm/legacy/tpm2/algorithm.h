// Identifiers of the TPM algorithm registry (TPM_ALG_ID), of elliptic curves (TPM_ECC_CURVE) and
// the object-attribute bits (TPMA_OBJECT), as the structure decoders carry them.
//
// Thread-safe: values and read-only tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/result.h"
#include "crypto/digest.h"

namespace tpm::legacy::tpm2 {

// A 16-bit TPM algorithm identifier, big-endian on the wire.
struct Algorithm {
  std::uint16_t value = 0;

  constexpr Algorithm() = default;
  constexpr Algorithm(std::uint16_t v) : value(v) {}  // NOLINT: implicit on purpose

  // The identifier's name ("SHA256", "AlgNull", ...), or "Alg?<N>" with N in decimal.
  std::string String() const;
  // True for 0x0000 and 0x0010 (the NULL algorithm).
  bool IsNull() const { return value == 0x0000 || value == 0x0010; }
  // True for ECDAA alone, whose signing scheme carries a count.
  bool UsesCount() const { return value == 0x001A; }
  // True for OAEP alone.
  bool UsesHash() const { return value == 0x0017; }
  // The digest this hash identifier names (SHA-1, SHA-2 and SHA-3); other identifiers fail with
  // "hash algorithm not supported: 0x%x".
  base::Result<crypto::Hash> Hash() const;

  friend constexpr bool operator==(Algorithm a, Algorithm b) = default;
  static auto Fields(auto& self) { return std::tie(self.value); }
};

inline constexpr Algorithm kAlgUnknown{0x0000};
inline constexpr Algorithm kAlgRSA{0x0001};
inline constexpr Algorithm kAlgSHA1{0x0004};
inline constexpr Algorithm kAlgHMAC{0x0005};
inline constexpr Algorithm kAlgAES{0x0006};
inline constexpr Algorithm kAlgKeyedHash{0x0008};
inline constexpr Algorithm kAlgXOR{0x000A};
inline constexpr Algorithm kAlgSHA256{0x000B};
inline constexpr Algorithm kAlgSHA384{0x000C};
inline constexpr Algorithm kAlgSHA512{0x000D};
inline constexpr Algorithm kAlgNull{0x0010};
inline constexpr Algorithm kAlgRSASSA{0x0014};
inline constexpr Algorithm kAlgRSAES{0x0015};
inline constexpr Algorithm kAlgRSAPSS{0x0016};
inline constexpr Algorithm kAlgOAEP{0x0017};
inline constexpr Algorithm kAlgECDSA{0x0018};
inline constexpr Algorithm kAlgECDH{0x0019};
inline constexpr Algorithm kAlgECDAA{0x001A};
inline constexpr Algorithm kAlgKDF2{0x0021};
inline constexpr Algorithm kAlgECC{0x0023};
inline constexpr Algorithm kAlgSymCipher{0x0025};
inline constexpr Algorithm kAlgSHA3_256{0x0027};
inline constexpr Algorithm kAlgSHA3_384{0x0028};
inline constexpr Algorithm kAlgSHA3_512{0x0029};
inline constexpr Algorithm kAlgCTR{0x0040};
inline constexpr Algorithm kAlgOFB{0x0041};
inline constexpr Algorithm kAlgCBC{0x0042};
inline constexpr Algorithm kAlgCFB{0x0043};
inline constexpr Algorithm kAlgECB{0x0044};

// A 16-bit TPM elliptic-curve identifier; prints as its number.
enum class EllipticCurve : std::uint16_t {
  kNistP224 = 0x0002,
  kNistP256 = 0x0003,
  kNistP384 = 0x0004,
  kNistP521 = 0x0005,
};

// The OpenSSL curve identifier (NID) of a NIST curve P-224 to P-521; nothing for any other.
std::optional<int> LookupCurve(EllipticCurve curve);

// The 32-bit object-attribute bits of a public area, carried as a plain number.
using KeyProp = std::uint32_t;

}  // namespace tpm::legacy::tpm2
