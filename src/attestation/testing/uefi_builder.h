// Builders of the UEFI structures that Secure Boot measurements carry, for tests: X.509
// certificates made by the openssl tool, EFI signature lists, UEFI_VARIABLE_DATA, image-load
// records and device-path nodes.
//
// Test-only; one caller per thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "attestation/internal/efi_guid.h"
#include "base/bytes.h"
#include "base/result.h"

namespace attestation::testing {

// A self-signed DER certificate for `subject` ("/CN=db"), made by `openssl req -x509`.
base::Result<base::Bytes> MakeCertificate(const std::string& subject);

// The 16 stored bytes of a GUID.
base::Bytes GUIDBytes(const internal::EFIGUID& guid);

// One EFI_SIGNATURE_LIST of `type` whose entries are each `entries[i]` after a zero owner GUID;
// every entry must have the same size. `vendor_header` bytes follow the list header.
base::Bytes SignatureList(const internal::EFIGUID& type, const std::vector<base::Bytes>& entries,
                          std::size_t vendor_header = 0);

// A UEFI_VARIABLE_DATA structure for a variable of `guid` named `name`.
base::Bytes VariableData(const internal::EFIGUID& guid, std::u16string_view name, base::ByteView data);

// A UEFI_IMAGE_LOAD_EVENT whose device path is `path`.
base::Bytes ImageLoad(base::ByteView path);
// One device-path node of this type and subtype with `data` after its head.
base::Bytes DevicePathNode(std::uint8_t type, std::uint8_t subtype, base::ByteView data);

// The EFI global-variable GUID of SecureBoot, PK, KEK; and the image-security GUID of db, dbx.
inline constexpr internal::EFIGUID kGlobalVariableGUID{
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
inline constexpr internal::EFIGUID kImageSecurityDatabaseGUID{
    0xd719b2cb, 0x3d3a, 0x4596, {0xa3, 0xbc, 0xda, 0xd0, 0x0e, 0x67, 0x65, 0x6f}};

}  // namespace attestation::testing
