#include "testing/appliance/uefi.h"

#include "testing/appliance/event_log.h"

namespace appliance {
namespace {

void PutUtf16(base::Bytes& out, std::string_view text) {
  for (char c : text) PutU16(out, static_cast<std::uint8_t>(c));
}

}  // namespace

void PutGuid(base::Bytes& out, const Guid& guid) {
  PutU32(out, guid.data1);
  PutU16(out, guid.data2);
  PutU16(out, guid.data3);
  out.insert(out.end(), guid.data4.begin(), guid.data4.end());
}

base::Bytes VariableData(const Guid& vendor, std::string_view name, base::ByteView data) {
  base::Bytes out;
  PutGuid(out, vendor);
  PutU64(out, name.size());
  PutU64(out, data.size());
  PutUtf16(out, name);
  PutBytes(out, data);
  return out;
}

base::Bytes SignatureData(const Guid& owner, base::ByteView signature) {
  base::Bytes out;
  PutGuid(out, owner);
  PutBytes(out, signature);
  return out;
}

base::Bytes SignatureList(const Guid& type, const std::vector<base::Bytes>& signatures) {
  constexpr std::uint32_t kListHeaderSize = 16 + 4 + 4 + 4;
  const std::uint32_t entry_size = signatures.empty() ? 16 : static_cast<std::uint32_t>(16 + signatures[0].size());
  base::Bytes out;
  PutGuid(out, type);
  PutU32(out, kListHeaderSize + entry_size * static_cast<std::uint32_t>(signatures.size()));
  PutU32(out, 0);
  PutU32(out, entry_size);
  for (const base::Bytes& signature : signatures) PutBytes(out, SignatureData(kApplianceOwner, signature));
  return out;
}

base::Bytes ImageLoadEvent(std::uint64_t address, std::uint64_t length) {
  constexpr std::uint8_t kEndOfDevicePath[] = {0x7f, 0xff, 0x04, 0x00};
  base::Bytes out;
  PutU64(out, address);
  PutU64(out, length);
  PutU64(out, 0);  // link-time address
  PutU64(out, sizeof kEndOfDevicePath);
  PutBytes(out, kEndOfDevicePath);
  return out;
}

base::Bytes Utf16z(std::string_view text) {
  base::Bytes out;
  PutUtf16(out, text);
  PutU16(out, 0);
  return out;
}

}  // namespace appliance
