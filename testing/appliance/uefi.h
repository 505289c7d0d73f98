// The UEFI structures that the appliance's firmware measures (UEFI 2.x and the TCG PC Client
// Platform Firmware Profile): GUIDs, UEFI_VARIABLE_DATA, EFI_SIGNATURE_LIST and
// UEFI_IMAGE_LOAD_EVENT, written little-endian.
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace appliance {

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::array<std::uint8_t, 8> data4;
};

// EFI_GLOBAL_VARIABLE (SecureBoot, PK, KEK, BootOrder) and EFI_IMAGE_SECURITY_DATABASE_GUID
// (db, dbx).
inline constexpr Guid kGlobalVariable{0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
inline constexpr Guid kImageSecurityDatabase{
    0xd719b2cb, 0x3d3a, 0x4596, {0xa3, 0xbc, 0xda, 0xd0, 0x0e, 0x67, 0x65, 0x6f}};
// Signature types of EFI_SIGNATURE_LIST.
inline constexpr Guid kCertX509{0xa5c059a1, 0x94e4, 0x4aa7, {0x87, 0xb5, 0xab, 0x15, 0x5c, 0x2b, 0xf0, 0x72}};
inline constexpr Guid kCertSha256{0xc1c41626, 0x504c, 0x4092, {0xac, 0xa9, 0x41, 0xf9, 0x36, 0x93, 0x43, 0x28}};
// The owner the appliance's maker puts on its signature entries.
inline constexpr Guid kApplianceOwner{0x3f1c6a2e, 0x58d4, 0x4b0e, {0x9e, 0x21, 0x6c, 0x0a, 0x7d, 0x44, 0x15, 0x93}};

void PutGuid(base::Bytes& out, const Guid& guid);

// UEFI_VARIABLE_DATA: vendor GUID, name length in UTF-16 code units, data length, the name in
// UTF-16LE without terminator, the data. `name` is ASCII.
base::Bytes VariableData(const Guid& vendor, std::string_view name, base::ByteView data);

// EFI_SIGNATURE_DATA: the owner GUID, then the signature (a DER certificate or a hash).
base::Bytes SignatureData(const Guid& owner, base::ByteView signature);

// One EFI_SIGNATURE_LIST of `type` holding `signatures` (each of the same size), owned by
// kApplianceOwner, with no signature header.
base::Bytes SignatureList(const Guid& type, const std::vector<base::Bytes>& signatures);

// UEFI_IMAGE_LOAD_EVENT of an image loaded at `address` with `length` bytes, whose device
// path is only the end node.
base::Bytes ImageLoadEvent(std::uint64_t address, std::uint64_t length);

// `text` (ASCII) in UTF-16LE, with a terminating NUL code unit.
base::Bytes Utf16z(std::string_view text);

}  // namespace appliance
