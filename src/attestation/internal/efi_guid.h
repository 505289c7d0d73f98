// EFIGUID: a UEFI GUID as stored in event data (Data1..Data3 little-endian), with its usual
// lower-case 8-4-4-4-12 text form, and the GUIDs the Secure Boot parsers recognise.
//
// A plain value; callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "attestation/internal/le_reader.h"
#include "base/result.h"

namespace attestation::internal {

struct EFIGUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::array<std::uint8_t, 8> Data4{};

  std::string String() const;
  friend bool operator==(const EFIGUID& a, const EFIGUID& b) = default;
};

// Reads a 16-byte GUID.
base::Result<EFIGUID> ReadGUID(LEReader& r);

inline constexpr EFIGUID kCertSHA256GUID{0xc1c41626, 0x504c, 0x4092, {0xac, 0xa9, 0x41, 0xf9, 0x36, 0x93, 0x43, 0x28}};
inline constexpr EFIGUID kCertX509GUID{0xa5c059a1, 0x94e4, 0x4aa7, {0x87, 0xb5, 0xab, 0x15, 0x5c, 0x2b, 0xf0, 0x72}};
// The shim boot loader's variable GUID.
inline constexpr EFIGUID kShimVendorGUID{0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};

}  // namespace attestation::internal
