// UEFI_VARIABLE_DATA: a measured UEFI variable (vendor GUID, UTF-16 name and data), and the
// certificates of a variable-authority event.
//
// Pure functions over untrusted bytes: every length is bounded before anything is allocated.
// Callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "attestation/internal/efi_guid.h"
#include "attestation/internal/efi_signature.h"
#include "base/bytes.h"
#include "base/result.h"

namespace attestation::internal {

inline constexpr std::uint64_t kMaxVariableNameLength = 2048;  // UTF-16 code units
inline constexpr std::uint64_t kMaxVariableDataLength = 1024 * 1024;

struct UEFIVariableDataHeader {
  EFIGUID VariableName;  // the variable's vendor GUID
  std::uint64_t UnicodeNameLength = 0;
  std::uint64_t VariableDataLength = 0;
};

struct UEFIVariableData {
  UEFIVariableDataHeader Header;
  std::u16string UnicodeName;
  base::Bytes VariableData;

  // The name decoded from UTF-16 as UTF-8, an unpaired surrogate becoming U+FFFD.
  std::string DecodedName() const;
};

// Parses a UEFI_VARIABLE_DATA structure; bytes after the variable data are ignored.
base::Result<UEFIVariableData> ParseUEFIVariableData(base::ByteView data);

// The certificates of a variable-authority event's variable. Shim's "SbatLevel" and
// "MokListTrusted" variables carry none and are not read.
base::Result<SignatureCertificates> ParseUEFIVariableAuthority(const UEFIVariableData& v, CertificateReader& reader);
base::Result<SignatureCertificates> ParseUEFIVariableAuthority(const UEFIVariableData& v);  // a reader of its own

}  // namespace attestation::internal
