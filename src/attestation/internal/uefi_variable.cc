/*
 * Parses a measured UEFI variable and picks the certificates out of a variable-authority event.
 * ParseUEFIVariableData reads the header, then the name, then the data, and checks each length
 * against a fixed limit and the bytes left before using it. ParseUEFIVariableAuthority takes the
 * parsed variable and hands its data to the signature parser, except for two shim variables.
 */
#include "attestation/internal/uefi_variable.h"

#include "base/format.h"
#include "base/utf8.h"

namespace attestation::internal {
namespace {

// UEFI_VARIABLE_DATA up to its name: the vendor GUID and the two lengths.
constexpr std::size_t kVariableDataHeaderSize = 32;

}  // namespace

std::string UEFIVariableData::DecodedName() const {
  std::string out;
  for (std::size_t i = 0; i < UnicodeName.size(); ++i) {
    const char16_t unit = UnicodeName[i];
    // A high surrogate counts only with a low one right after it. D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < UnicodeName.size() && UnicodeName[i + 1] >= 0xDC00 &&
        UnicodeName[i + 1] < 0xE000) {
      base::AppendUtf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{UnicodeName[i + 1]} - 0xDC00));
      ++i;
    } else {
      base::AppendUtf8(out, unit);  // a lone surrogate becomes U+FFFD
    }
  }
  return out;
}

base::Result<UEFIVariableData> ParseUEFIVariableData(base::ByteView data) {
  LEReader r(data);
  // The header is read whole, so a cut anywhere inside it is "unexpected EOF".
  auto header = r.Bytes(kVariableDataHeaderSize);
  if (!header) return base::Fail(header.error());
  LEReader h(*header);
  UEFIVariableData v;
  // The GUID and two 64-bit lengths fill the 32 bytes exactly, so these reads cannot fail.
  v.Header.VariableName = *ReadGUID(h);
  const std::uint64_t name_len = v.Header.UnicodeNameLength = *h.U64();
  const std::uint64_t data_len = v.Header.VariableDataLength = *h.U64();

  // Must come before the doubling below: a length of 2^63 would double to 0 and pass the capacity
  // check.
  if (name_len > kMaxVariableNameLength) {
    return base::Fail(base::Errorf("unicode name too long: %d > %d", name_len, kMaxVariableNameLength));
  }
  if (2 * name_len > r.Len()) {
    return base::Fail(base::Errorf("unicode name length (%d bytes) larger than remaining capacity (%d bytes)",
                                   2 * name_len, r.Len()));
  }
  v.UnicodeName.reserve(static_cast<std::size_t>(name_len));
  // The check above ensures two bytes for each unit, so the result is dereferenced without a test.
  for (std::uint64_t i = 0; i < name_len; ++i) v.UnicodeName.push_back(static_cast<char16_t>(*r.U16()));

  if (data_len > kMaxVariableDataLength) {
    return base::Fail(base::Errorf("variable data too long: %d > %d", data_len, kMaxVariableDataLength));
  }
  // What is left here is what follows the name.
  if (data_len > r.Len()) {
    return base::Fail(base::Errorf("variable data length (%d bytes) larger than remaining capacity (%d bytes)",
                                   data_len, r.Len()));
  }
  auto bytes = r.Bytes(static_cast<std::size_t>(data_len));
  if (!bytes) return base::Fail(bytes.error());
  v.VariableData.assign(bytes->begin(), bytes->end());
  return v;
}

base::Result<SignatureCertificates> ParseUEFIVariableAuthority(const UEFIVariableData& v) {
  CertificateReader reader;
  return ParseUEFIVariableAuthority(v, reader);
}

base::Result<SignatureCertificates> ParseUEFIVariableAuthority(const UEFIVariableData& v, CertificateReader& reader) {
  // Both the vendor GUID and the name must match; the same name under another vendor is parsed as
  // a signature.
  if (v.Header.VariableName == kShimVendorGUID &&
      (v.UnicodeName == u"SbatLevel" || v.UnicodeName == u"MokListTrusted")) {
    return SignatureCertificates{};
  }
  return ParseEfiSignature(v.VariableData, reader);
}

}  // namespace attestation::internal
