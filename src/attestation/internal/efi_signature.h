// EFI signature databases (EFI_SIGNATURE_LIST after EFI_SIGNATURE_LIST, as the PK, KEK, db and
// dbx variables hold them) and the single EFI_SIGNATURE_DATA of a variable-authority event.
//
// Pure functions over untrusted bytes: each list is read through a reader limited to its own
// declared size, and every size is bounded before use. Callable from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "crypto/x509.h"

namespace attestation::internal {

inline constexpr std::uint32_t kMaxSignatureListSize = 1024 * 1024;
inline constexpr std::uint32_t kMaxSignatureHeaderSize = 1024 * 1024;

// A certificate was logged without the owner GUID that should precede it.
inline constexpr base::Sentinel kErrSignatureOwnerMissing{"signature data was missing owner GUID"};

// The keys and hashes of a signature database, each in database order.
struct SignatureDatabase {
  std::vector<crypto::Certificate> certs;
  std::vector<base::Bytes> hashes;  // SHA-256 entries
};

// The certificates of one signature. `warning` is kErrSignatureOwnerMissing when the certificate
// came without its owner GUID (it is still returned), and empty otherwise.
struct SignatureCertificates {
  std::vector<crypto::Certificate> certs;
  base::Error warning;
};

// Parses a signature database; data shorter than one list header gives an empty database.
base::Result<SignatureDatabase> ParseEfiSignatureList(base::ByteView data);

// Parses one EFI_SIGNATURE_DATA holding an X.509 certificate.
base::Result<SignatureCertificates> ParseEfiSignature(base::ByteView data);

}  // namespace attestation::internal
