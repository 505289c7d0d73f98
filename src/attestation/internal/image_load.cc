/*
 * Parses an image load event in two stages. ParseEFIImageLoad reads the fixed header and copies
 * the device path as raw bytes; DevicePath later splits that copy into nodes. A malformed node
 * therefore shows up only when DevicePath is called, not when the event is parsed.
 */
#include "attestation/internal/image_load.h"

#include "attestation/internal/le_reader.h"
#include "base/format.h"

namespace attestation::internal {
namespace {

constexpr std::uint16_t kMaxNodeLength = 2048;
// Type, subtype and a 16-bit length; that length counts these 4 bytes as well.
constexpr std::uint16_t kNodeHeadLength = 4;

base::Result<EFIDevicePathElement> ParseDevicePathElement(LEReader& r) {
  auto type = r.U8();
  if (!type) return base::Fail(base::Errorf("reading type: %v", type.error()));
  auto subtype = r.U8();
  if (!subtype) return base::Fail(base::Errorf("reading subtype: %v", subtype.error()));
  auto len = r.U16();
  if (!len) return base::Fail(base::Errorf("reading data len: %v", len.error()));
  if (*len > kMaxNodeLength) return base::Fail(base::Errorf("device path data too long: %d > %d", *len, kMaxNodeLength));
  // Must come before the subtraction below, which for a length of 3 would wrap to a huge size.
  if (*len < kNodeHeadLength) return base::Fail(base::Errorf("device path data too short: %d < %d", *len, kNodeHeadLength));
  const std::size_t data_len = *len - kNodeHeadLength;
  if (data_len > r.Len()) {
    return base::Fail(base::Errorf("device path element data (%d bytes) larger than remaining capacity (%d bytes)",
                                   data_len, r.Len()));
  }
  auto data = r.Bytes(data_len);
  if (!data) return base::Fail(base::Errorf("reading data: %v", data.error()));
  // The type is not checked against the enumerators, so callers can meet values that have no name.
  return EFIDevicePathElement{static_cast<EFIDeviceType>(*type), *subtype, base::Bytes(data->begin(), data->end())};
}

}  // namespace

base::Result<std::vector<EFIDevicePathElement>> EFIImageLoad::DevicePath() const {
  LEReader r(RawDevicePath);
  std::vector<EFIDevicePathElement> out;
  // Each node takes at least its 4-byte head, so the loop ends. An empty path gives no nodes.
  while (r.Len() > 0) {
    auto element = ParseDevicePathElement(r);
    if (!element) return base::Fail(element.error());
    // Any subtype of the end type stops the walk, but the end node's own length has already been
    // checked.
    if (element->Type == EFIDeviceType::kEnd) break;
    out.push_back(std::move(*element));
  }
  return out;
}

base::Result<EFIImageLoad> ParseEFIImageLoad(base::ByteView data) {
  LEReader r(data);
  auto header = r.Bytes(32);
  if (!header) return base::Fail(header.error());
  LEReader h(*header);
  EFIImageLoad load;
  // The four reads take exactly the 32 bytes held, so none can fail, and braces evaluate them in
  // field order.
  load.Header = EFIImageLoadHeader{*h.U64(), *h.U64(), *h.U64(), *h.U64()};
  const std::uint64_t path_len = load.Header.DevicePathLen;
  // Compared as 64 bits, before the narrowing to size_t below.
  if (path_len > kMaxDevicePathLength) {
    return base::Fail(base::Errorf("device path structure too long: %d > %d", path_len, kMaxDevicePathLength));
  }
  if (path_len > r.Len()) {
    return base::Fail(base::Errorf("device path structure size (%d bytes) larger than remaining capacity (%d bytes)",
                                   path_len, r.Len()));
  }
  auto path = r.Bytes(static_cast<std::size_t>(path_len));
  if (!path) return base::Fail(path.error());
  load.RawDevicePath.assign(path->begin(), path->end());
  return load;
}

}  // namespace attestation::internal
