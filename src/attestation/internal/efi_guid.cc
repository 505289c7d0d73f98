/*
 * Decodes and prints GUIDs, reading the first three fields as little-endian integers and the last
 * eight bytes in stored order.
 */
#include "attestation/internal/efi_guid.h"

#include <span>

#include "base/format.h"

namespace attestation::internal {

std::string EFIGUID::String() const {
  return base::Sprintf("%08x-%04x-%04x-%x-%x", Data1, Data2, Data3, std::span<const std::uint8_t>(Data4).first(2),
                       std::span<const std::uint8_t>(Data4).subspan(2));
}

base::Result<EFIGUID> ReadGUID(LEReader& r) {
  auto bytes = r.Bytes(16);
  if (!bytes) return base::Fail(bytes.error());
  // The fields use 4 + 2 + 2 + 8 bytes, exactly the block just read, so the unchecked reads
  // succeed.
  LEReader g(*bytes);
  EFIGUID guid;
  guid.Data1 = *g.U32();
  guid.Data2 = *g.U16();
  guid.Data3 = *g.U16();
  auto data4 = *g.Bytes(8);
  for (std::size_t i = 0; i < 8; ++i) guid.Data4[i] = data4[i];
  return guid;
}

}  // namespace attestation::internal
