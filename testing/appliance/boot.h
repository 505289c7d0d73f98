// The measured boot of the appliance: what its UEFI firmware measures into PCRs 0 to 7 on the
// way to its boot loader, with Secure Boot on or off.
//
// Pure functions over the caller's values; any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "base/bytes.h"
#include "testing/appliance/event_log.h"

namespace appliance {

// The Secure Boot variables: DER certificates of the platform key, the key-exchange key and
// the signature database (db) whose first certificate signed the boot loader.
struct SecureBootDatabase {
  base::Bytes pk;
  base::Bytes kek;
  std::vector<base::Bytes> db;
};

// The events of one boot that loads `bootloader`, in log order. With `secure_boot` the
// SecureBoot variable is 1 and the loader's authority (db's first certificate) is logged.
// REQUIRES: keys.db is not empty.
std::vector<LogEvent> BootEvents(const SecureBootDatabase& keys, bool secure_boot, base::ByteView bootloader);

// The position in `events` of the boot loader's measurement (PCR 4), or events.size().
std::size_t BootloaderEvent(const std::vector<LogEvent>& events);

}  // namespace appliance
