// HashAlg: the 8-bit TPM algorithm id that names a hash bank of an event log (SHA-1 is 4).
//
// A plain value; callable from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "attestation/hash.h"
#include "base/result.h"

namespace attestation {

struct HashAlg {
  std::uint8_t id = 0;

  // The bank's hash; fails for an id that names no supported hash.
  base::Result<Hash> CryptoHash() const;
  // The TPM algorithm name of the id ("SHA256").
  std::string String() const;
  friend bool operator==(HashAlg a, HashAlg b) { return a.id == b.id; }
};

inline constexpr HashAlg kHashAlgSHA1{0x04};
inline constexpr HashAlg kHashAlgSHA256{0x0B};

}  // namespace attestation
