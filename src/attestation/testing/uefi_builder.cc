/*
 * Assembles UEFI structures byte by byte with the little-endian writers of the log builder, so the
 * result does not depend on the compiler's struct layout. The builders return plain bytes that
 * nest: device-path nodes can form the path of an image-load record, and a signature list can be
 * the data of a variable. Certificates come from running a command in a temporary folder.
 */
#include "attestation/testing/uefi_builder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "attestation/testing/eventlog_pcrs.h"
#include "attestation/testing/log_builder.h"
#include "base/format.h"
#include "base/os/file.h"

namespace attestation::testing {

base::Result<base::Bytes> MakeCertificate(const std::string& subject) {
  const base::Result<std::string> made = base::os::MakeTempDir("/tmp/uefi_cert_");
  if (!made) return base::Fail(base::Errorf("temporary folder: %v", made.error()));
  const std::string& dir = *made;
  const std::string out = dir + "/cert.der";
  const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj '" +
                          subject + "' -keyout " + dir + "/key.pem -outform DER -out " + out + " 2>/dev/null";
  const int rc = std::system(cmd.c_str());
  const std::string der = ReadFile(out);
  // The file is read before the folder goes, and the folder goes before the checks, so a failed
  // run leaves nothing behind either. The private key is lost with it.
  std::filesystem::remove_all(dir);
  if (rc != 0 || der.empty()) return base::Fail(base::Errorf("openssl req failed for %q", subject));
  return base::ToBytes(der);
}

base::Bytes GUIDBytes(const internal::EFIGUID& guid) {
  base::Bytes out;
  PutU32(out, guid.Data1);
  PutU16(out, guid.Data2);
  PutU16(out, guid.Data3);
  PutBytes(out, guid.Data4);
  return out;
}

base::Bytes SignatureList(const internal::EFIGUID& type, const std::vector<base::Bytes>& entries,
                          std::size_t vendor_header) {
  // The first entry sets the size for the whole list, including its 16-byte owner GUID. Two
  // 32-byte entries without a vendor header give an entry size of 48 and a list size of 28 + 2 *
  // 48 = 124.
  const std::size_t entry_size = 16 + (entries.empty() ? 0 : entries[0].size());
  base::Bytes out = GUIDBytes(type);
  PutU32(out, static_cast<std::uint32_t>(28 + vendor_header + entries.size() * entry_size));
  PutU32(out, static_cast<std::uint32_t>(vendor_header));
  PutU32(out, static_cast<std::uint32_t>(entry_size));
  PutBytes(out, base::Bytes(vendor_header, 0));
  for (const auto& entry : entries) {
    PutBytes(out, base::Bytes(16, 0));
    PutBytes(out, entry);
  }
  return out;
}

base::Bytes VariableData(const internal::EFIGUID& guid, std::u16string_view name, base::ByteView data) {
  base::Bytes out = GUIDBytes(guid);
  // The name length counts UTF-16 units, not bytes, and no terminator is written. Both lengths are
  // 64-bit fields, so a zero upper half follows each.
  PutU32(out, static_cast<std::uint32_t>(name.size()));
  PutU32(out, 0);
  PutU32(out, static_cast<std::uint32_t>(data.size()));
  PutU32(out, 0);
  for (char16_t c : name) PutU16(out, c);
  PutBytes(out, data);
  return out;
}

base::Bytes ImageLoad(base::ByteView path) {
  base::Bytes out;
  for (std::uint32_t v : {0x1000u, 0u, 0x2000u, 0u, 0u, 0u}) PutU32(out, v);
  PutU32(out, static_cast<std::uint32_t>(path.size()));
  PutU32(out, 0);
  PutBytes(out, path);
  return out;
}

base::Bytes DevicePathNode(std::uint8_t type, std::uint8_t subtype, base::ByteView data) {
  base::Bytes out = {type, subtype};
  // The length includes the node's own 4-byte head, so 2 bytes of data give 6.
  PutU16(out, static_cast<std::uint16_t>(4 + data.size()));
  PutBytes(out, data);
  return out;
}

}  // namespace attestation::testing
