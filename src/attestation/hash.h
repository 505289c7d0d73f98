// Hash identifiers: the small numbers by which the attestation library names hash functions
// (they also travel in the digest_alg field of the protocol's PCR message), their names and
// sizes, the mapping from TPM hash algorithm ids, and the digest computation itself.
//
// Pure functions over fixed tables; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/digest.h"

namespace attestation {

enum class Hash : int {
  kSHA1 = 3,
  kSHA256 = 5,
  kSHA384 = 6,
  kSHA512 = 7,
  kSHA3_256 = 11,
  kSHA3_384 = 12,
  kSHA3_512 = 13,
};

// "SHA-1", "SHA-256", ..., "SHA3-512"; "unknown hash value N" for a number outside the table.
std::string HashName(Hash hash);

// The digest size in bytes; 0 for a number outside the table.
std::size_t HashSize(Hash hash);

// The hash of a TPM algorithm id (0x0004 SHA-1 ... 0x0029 SHA3-512); any other id fails with
// "hash algorithm not supported: 0x%x".
base::Result<Hash> HashFromAlgorithm(std::uint16_t tpm_alg);

// The hash of a number from the wire (digest_alg); a number outside the table fails with
// "unknown hash value %d". The one way from a number to a Hash.
base::Result<Hash> HashFromNumber(std::uint32_t number);

// The crypto layer's name of `hash`; "unknown hash value %d" for a value outside the table.
base::Result<crypto::Hash> CryptoHashOf(Hash hash);

// The digest of the concatenation of `parts` under `hash`; fails as CryptoHashOf does.
base::Result<base::Bytes> Digest(Hash hash, std::initializer_list<base::ByteView> parts);

}  // namespace attestation
