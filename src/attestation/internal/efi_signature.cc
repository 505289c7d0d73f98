/*
 * Extracts certificates and SHA-256 hashes from EFI signature data. ParseEfiSignatureList walks
 * lists stored back to back: it decodes a 28-byte header, checks the sizes in it against each
 * other and leaves the body to ReadList, which appends to one SignatureDatabase. ParseEfiSignature
 * handles a single entry. Both get certificates from a CertificateReader, which remembers those it
 * has parsed; a reader passed to several calls carries them across. An error discards whatever was
 * collected before it.
 */
#include "attestation/internal/efi_signature.h"

#include <string_view>

#include "attestation/internal/efi_guid.h"
#include "attestation/internal/le_reader.h"
#include "base/format.h"

namespace attestation::internal {
namespace {

// A 16-byte type GUID and three 4-byte sizes.
constexpr std::uint32_t kListHeaderSize = 28;
constexpr std::uint32_t kOwnerGUIDSize = 16;

struct UnhandledType {
  EFIGUID guid;
  std::string_view message;
};

// These types fail the parse just as an unknown GUID does; the table only supplies a more telling
// message.
constexpr UnhandledType kUnhandledTypes[] = {
    {{0x826ca512, 0xcf10, 0x4ac9, {0xb1, 0x87, 0xbe, 0x01, 0x49, 0x66, 0x31, 0xbd}}, "unhandled SHA1 hash"},
    {{0x0b6e5233, 0xa65c, 0x44c9, {0x94, 0x07, 0xd9, 0xab, 0x83, 0xbf, 0xc8, 0xbd}}, "unhandled SHA224 hash"},
    {{0xff3e5307, 0x9fd0, 0x48c9, {0x85, 0xf1, 0x8a, 0xd5, 0x6c, 0x70, 0x1e, 0x01}}, "unhandled SHA384 hash"},
    {{0x093e0fae, 0xa6c4, 0x4f50, {0x9f, 0x1b, 0xd4, 0x1e, 0x2b, 0x89, 0xc1, 0x9a}}, "unhandled SHA512 hash"},
    {{0x3c5766e8, 0x269c, 0x4e34, {0xaa, 0x14, 0xed, 0x77, 0x6e, 0x85, 0xb3, 0xb6}}, "unhandled RSA2048 key"},
    {{0xe2b36190, 0x879b, 0x4a3d, {0xad, 0x8d, 0xf2, 0xe7, 0xbb, 0xa3, 0x27, 0x84}}, "unhandled RSA2048-SHA256 key"},
    {{0x67f8444f, 0x8743, 0x48f1, {0xa3, 0x28, 0x1e, 0xaa, 0xb8, 0x73, 0x60, 0x80}}, "unhandled RSA2048-SHA1 key"},
    {{0x3bd2a492, 0x96c0, 0x4079, {0xb4, 0x20, 0xfc, 0xf9, 0x8e, 0xf1, 0x03, 0xed}},
     "unhandled X509-SHA256 hash metadata"},
    {{0x7076876e, 0x80c2, 0x4ee6, {0xaa, 0xd2, 0x28, 0xb3, 0x49, 0xa6, 0x86, 0x5b}},
     "unhandled X509-SHA384 hash metadata"},
    {{0x446dbf63, 0x2502, 0x4cda, {0xbc, 0xfa, 0x24, 0x65, 0xd2, 0xb0, 0xfe, 0x9d}},
     "unhandled X509-SHA512 hash metadata"},
};

// Reads one list (its header already read) through a reader limited to the list's own bytes.
base::Error ReadList(LEReader& r, const EFIGUID& type, std::uint32_t list_size, std::uint32_t header_size,
                     std::uint32_t signature_size, SignatureDatabase& db, CertificateReader& reader) {
  // Relies on the caller having checked that list_size is at least 28; a smaller value would wrap
  // around.
  const std::uint32_t remaining = list_size - kListHeaderSize;
  auto body = r.Bytes(remaining);
  if (!body) return body.error();
  LEReader list(*body);
  if (auto skipped = list.Bytes(header_size); !skipped) return skipped.error();
  if (type != kCertX509GUID && type != kCertSHA256GUID) {
    for (const auto& unhandled : kUnhandledTypes) {
      if (unhandled.guid == type) return base::Error(std::string(unhandled.message));
    }
    return base::Errorf("unhandled signature type %s", type.String());
  }
  const bool x509 = type == kCertX509GUID;
  // The caller's minimum of 16 for signature_size makes the offset advance. With 96 bytes
  // remaining, no header and 48-byte entries, offsets 0 and 48 are read. If the body is no
  // multiple of the entry size, the last read runs out of the limited reader and fails instead of
  // reaching into the next list.
  for (std::uint32_t offset = header_size; offset < remaining; offset += signature_size) {
    if (auto owner = list.Bytes(kOwnerGUIDSize); !owner) return owner.error();
    auto entry = list.Bytes(signature_size - kOwnerGUIDSize);
    if (!entry) return entry.error();
    if (x509) {
      auto cert = reader.FromDer(*entry);
      if (!cert) return cert.error();
      db.certs.push_back(std::move(*cert));
    } else {
      db.hashes.emplace_back(entry->begin(), entry->end());
    }
  }
  return base::Error();
}

}  // namespace

base::Result<crypto::Certificate> CertificateReader::FromDer(base::ByteView der) {
  // A hit needs identical bytes. Failures are not stored, so DER that does not parse is tried
  // again each time.
  if (auto it = read_.find(base::AsString(der)); it != read_.end()) return it->second;
  auto cert = crypto::Certificate::FromDer(der);
  // The key views the certificate's own bytes rather than `der`, whose buffer may be gone while
  // the reader is still in use.
  if (cert) read_.emplace(base::AsString(cert->Der()), *cert);  // copies share the bytes the key views
  return cert;
}

base::Result<SignatureDatabase> ParseEfiSignatureList(base::ByteView data) {
  CertificateReader reader;
  return ParseEfiSignatureList(data, reader);
}

base::Result<SignatureDatabase> ParseEfiSignatureList(base::ByteView data, CertificateReader& reader) {
  SignatureDatabase db;
  // Input shorter than one header counts as an empty database. The same few bytes after a complete
  // list fail in the loop's header read instead.
  if (data.size() < kListHeaderSize) return db;
  LEReader r(data);
  while (r.Len() > 0) {
    auto header = r.Bytes(kListHeaderSize);
    if (!header) return base::Fail(header.error());
    LEReader h(*header);
    const EFIGUID type = *ReadGUID(h);
    const std::uint32_t list_size = *h.U32();
    const std::uint32_t header_size = *h.U32();
    const std::uint32_t signature_size = *h.U32();
    if (header_size > kMaxSignatureHeaderSize) {
      return base::Fail(base::Errorf("signature header too large: %d > %d", header_size, kMaxSignatureHeaderSize));
    }
    if (list_size > kMaxSignatureListSize) {
      return base::Fail(base::Errorf("signature list too large: %d > %d", list_size, kMaxSignatureListSize));
    }
    // Must come before the subtraction below: a list_size of 20 would otherwise give 4294967288
    // bytes remaining.
    if (list_size < kListHeaderSize) {
      return base::Fail(base::Errorf("SignatureListSize %d is smaller than the minimum header size of %d", list_size,
                                     kListHeaderSize));
    }
    // Keeps the subtraction of the owner GUID in ReadList from wrapping and its loop from standing
    // still.
    if (signature_size < kOwnerGUIDSize) {
      return base::Fail(base::Errorf("SignatureSize %d is smaller than the minimum entry size of %d", signature_size,
                                     kOwnerGUIDSize));
    }
    const std::uint32_t remaining = list_size - kListHeaderSize;
    // Also refuses a list that consists of a header alone: nothing remains, yet signature_size is
    // at least 16.
    if (signature_size > remaining) {
      return base::Fail(
          base::Errorf("SignatureSize %d exceeds remaining signature list space %d", signature_size, remaining));
    }
    // Equality is refused too, so at least one byte follows the signature header and ReadList's
    // loop runs.
    if (header_size >= remaining) {
      return base::Fail(
          base::Errorf("SignatureHeaderSize %d exceeds remaining signature list space %d", header_size, remaining));
    }
    if (base::Error err = ReadList(r, type, list_size, header_size, signature_size, db, reader)) {
      return base::Fail(err);
    }
  }
  return db;
}

base::Result<SignatureCertificates> ParseEfiSignature(base::ByteView data) {
  CertificateReader reader;
  return ParseEfiSignature(data, reader);
}

base::Result<SignatureCertificates> ParseEfiSignature(base::ByteView data, CertificateReader& reader) {
  if (data.size() < kOwnerGUIDSize) {
    return base::Fail(
        base::Errorf("invalid signature: buffer smaller than header (%d < %d)", data.size(), kOwnerGUIDSize));
  }
  // The first attempt assumes the regular form, a 16-byte owner GUID followed by the certificate.
  auto cert = reader.FromDer(data.subspan(kOwnerGUIDSize));
  if (cert) return SignatureCertificates{{std::move(*cert)}, base::Error()};
  auto bare = reader.FromDer(data);
  // Succeeds with a certificate and an error side by side, so callers must look at the error field
  // to learn that the owner GUID was absent.
  if (bare) return SignatureCertificates{{std::move(*bare)}, kErrSignatureOwnerMissing};
  // When both attempts fail, the error of the regular form is reported and that of the bare
  // attempt is dropped.
  return base::Fail(cert.error());
}

}  // namespace attestation::internal
