// UEFI_IMAGE_LOAD_EVENT: the record of a loaded UEFI image (its addresses and its device path),
// and the split of the device path into its nodes.
//
// Pure functions over untrusted bytes; every length is bounded before use. Callable from any
// thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace attestation::internal {

inline constexpr std::uint64_t kMaxDevicePathLength = 2048;

// A device-path node type as UEFI numbers them.
enum class EFIDeviceType : std::uint8_t { kHardware = 1, kMedia = 4, kEnd = 0x7F };

struct EFIDevicePathElement {
  EFIDeviceType Type{};
  std::uint8_t Subtype = 0;
  base::Bytes Data;  // the node's bytes after its 4-byte head
};

struct EFIImageLoadHeader {
  std::uint64_t LoadAddr = 0;
  std::uint64_t Length = 0;
  std::uint64_t LinkAddr = 0;
  std::uint64_t DevicePathLen = 0;
};

struct EFIImageLoad {
  EFIImageLoadHeader Header;
  base::Bytes RawDevicePath;

  // The nodes of the device path up to its end node (which is not returned).
  base::Result<std::vector<EFIDevicePathElement>> DevicePath() const;
};

base::Result<EFIImageLoad> ParseEFIImageLoad(base::ByteView data);

}  // namespace attestation::internal
