/*
 * Builds the list of events that one simulated boot leaves behind, as values that can be encoded
 * into a log or replayed into PCR values. Firmware, Secure Boot variables and boot order come
 * first, then a separator for each PCR from 0 to 7, then the loader and the exit from boot
 * services. The order matters, because each PCR value depends on the sequence of its digests.
 */
#include "testing/appliance/boot.h"

#include <string_view>

#include "testing/appliance/uefi.h"

namespace appliance {
namespace {

base::ByteView Text(std::string_view s) { return base::AsBytes(s); }

// Where the firmware image and the boot loader sit in memory (recorded, not measured).
constexpr std::uint64_t kFirmwareBase = 0xffc00000;
constexpr std::uint64_t kLoaderBase = 0x7e3d1000;

base::Bytes FirmwareBlob(std::uint64_t base, std::uint64_t length) {
  base::Bytes out;
  PutU64(out, base);
  PutU64(out, length);
  return out;
}

base::Bytes Concat(const std::vector<base::Bytes>& parts) {
  base::Bytes out;
  for (const base::Bytes& p : parts) PutBytes(out, p);
  return out;
}

}  // namespace

std::vector<LogEvent> BootEvents(const SecureBootDatabase& keys, bool secure_boot, base::ByteView bootloader) {
  static constexpr std::string_view kFirmwareVolume = "ferrovault appliance firmware volume, release 2026.12";
  static constexpr std::uint8_t kSeparator[4] = {0, 0, 0, 0};
  static constexpr std::uint8_t kBootOrder[2] = {0x01, 0x00};

  // One list per certificate, because a signature list has a single entry size and certificates
  // differ in length. Concat later joins the lists into the value of db.
  std::vector<base::Bytes> db_lists;
  for (const base::Bytes& cert : keys.db) db_lists.push_back(SignatureList(kCertX509, {cert}));
  const base::Bytes revoked = crypto::Digest(crypto::Hash::kSha256, Text("revoked boot loader"));
  const std::uint8_t secure_boot_value[1] = {static_cast<std::uint8_t>(secure_boot ? 1 : 0)};

  std::vector<LogEvent> events = {
      SelfMeasured(0, kEvSCrtmVersion, Utf16z("2026.12")),
      Measured(0, kEvEfiPlatformFirmwareBlob, Text(kFirmwareVolume), FirmwareBlob(kFirmwareBase, kFirmwareVolume.size())),
      SelfMeasured(7, kEvEfiVariableDriverConfig, VariableData(kGlobalVariable, "SecureBoot", secure_boot_value)),
      SelfMeasured(7, kEvEfiVariableDriverConfig,
                   VariableData(kGlobalVariable, "PK", SignatureList(kCertX509, {keys.pk}))),
      SelfMeasured(7, kEvEfiVariableDriverConfig,
                   VariableData(kGlobalVariable, "KEK", SignatureList(kCertX509, {keys.kek}))),
      SelfMeasured(7, kEvEfiVariableDriverConfig, VariableData(kImageSecurityDatabase, "db", Concat(db_lists))),
      SelfMeasured(7, kEvEfiVariableDriverConfig,
                   VariableData(kImageSecurityDatabase, "dbx", SignatureList(kCertSha256, {revoked}))),
      SelfMeasured(1, kEvEfiVariableBoot, VariableData(kGlobalVariable, "BootOrder", kBootOrder)),
      SelfMeasured(4, kEvEfiAction, Text("Calling EFI Application from Boot Option")),
  };
  // PCR 4 gets its separator between the boot option action and the loader's digest, so moving
  // this loop changes the expected value of PCR 4.
  for (std::uint32_t pcr = 0; pcr <= 7; ++pcr) events.push_back(SelfMeasured(pcr, kEvSeparator, kSeparator));
  if (secure_boot) {
    // The data is a single signature entry, not a list, under the name db. Its event type differs
    // from the driver config events, so SecureBootOf does not take it for the db variable.
    // Indexing db[0] needs at least one certificate.
    events.push_back(SelfMeasured(
        7, kEvEfiVariableAuthority, VariableData(kImageSecurityDatabase, "db", SignatureData(kApplianceOwner, keys.db[0]))));
  }
  // The digests cover the loader's bytes, while the logged data only describes where it was loaded
  // and its size.
  events.push_back(Measured(4, kEvEfiBootServicesApplication, bootloader, ImageLoadEvent(kLoaderBase, bootloader.size())));
  events.push_back(SelfMeasured(5, kEvEfiAction, Text("Exit Boot Services Invocation")));
  events.push_back(SelfMeasured(5, kEvEfiAction, Text("Exit Boot Services Returned with Success")));
  return events;
}

std::size_t BootloaderEvent(const std::vector<LogEvent>& events) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].type == kEvEfiBootServicesApplication) return i;
  }
  return events.size();
}

}  // namespace appliance
