// The appliance's own reading of a binary TCG event log that it is told to serve: the records
// (SHA-1 layout, or crypto-agile after a TCG_EfiSpecIDEvent) and, from them, what the signed
// reference measurements must name about Secure Boot. Written from the TCG PC Client Platform
// Firmware Profile and UEFI, independently of the tool's log parser; every length is bounded by
// the input.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace appliance {

struct LoggedDigest {
  std::uint16_t algorithm = 0;  // TPM_ALG_ID
  std::size_t offset = 0;       // where the digest's bytes sit in the log
  std::size_t size = 0;
};

struct LoggedEvent {
  std::uint32_t pcr = 0;
  std::uint32_t type = 0;
  std::vector<LoggedDigest> digests;
  base::Bytes data;
};

struct ReadLog {
  std::vector<std::uint16_t> banks;  // TPM_ALG_IDs of the digests the events carry
  std::vector<LoggedEvent> events;   // after the header record of a crypto-agile log
};

base::Result<ReadLog> ReadLoggedEvents(base::ByteView log);

// What Secure Boot looked like: the SecureBoot variable's value (measured into PCR 7) and the
// DER certificates of the first "db" variable, in their order.
struct SecureBootFacts {
  bool enabled = false;
  std::vector<base::Bytes> permitted_certificates;
};

base::Result<SecureBootFacts> SecureBootOf(const ReadLog& log);

}  // namespace appliance
