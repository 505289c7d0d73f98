// EFI signature databases (EFI_SIGNATURE_LIST after EFI_SIGNATURE_LIST, as the PK, KEK, db and
// dbx variables hold them) and the single EFI_SIGNATURE_DATA of a variable-authority event.
//
// Pure functions over untrusted bytes: each list is read through a reader limited to its own
// declared size, and every size is bounded before use. Callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Reads certificates (crypto::Certificate::FromDer) and remembers those it read: firmware logs
// the same certificate several times in one boot (the platform key again as a key exchange key,
// a db certificate again as the authority that verified a boot component), and the parse of one
// Secure Boot state reads each only once. A certificate that fails is read anew each time.
// One reader per parse; not for concurrent use.
class CertificateReader {
 public:
  base::Result<crypto::Certificate> FromDer(base::ByteView der);

 private:
  std::unordered_map<std::string_view, crypto::Certificate> read_;  // by DER bytes, the certificate's own
};

// Parses a signature database; data shorter than one list header gives an empty database.
base::Result<SignatureDatabase> ParseEfiSignatureList(base::ByteView data, CertificateReader& reader);
base::Result<SignatureDatabase> ParseEfiSignatureList(base::ByteView data);  // with a reader of its own

// Parses one EFI_SIGNATURE_DATA holding an X.509 certificate.
base::Result<SignatureCertificates> ParseEfiSignature(base::ByteView data, CertificateReader& reader);
base::Result<SignatureCertificates> ParseEfiSignature(base::ByteView data);  // with a reader of its own

}  // namespace attestation::internal
