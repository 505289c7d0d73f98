// EventLog: a measured-boot TCG event log as parsed from the appliance's bytes, in either the
// SHA-1 layout (TCG_PCR_EVENT records) or the crypto-agile layout (a "Spec ID Event03" record
// followed by TCG_PCR_EVENT2 records). Parsing checks only the framing; Verify (replay.h)
// decides whether the records explain the PCR values.
//
// ParseEventLog is a pure function; a parsed EventLog is a plain value owned by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "attestation/event_type.h"
#include "attestation/hash.h"
#include "attestation/hash_alg.h"
#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"

namespace attestation {

// One digest of a record: the bank's hash and the digest bytes.
struct EventDigest {
  Hash hash = Hash::kSHA1;
  base::Bytes data;
};

// One record as read from the log.
struct RawEvent {
  int sequence = 0;          // position in the log (the TCG_EfiSpecIDEvent record of a crypto-agile log is 0)
  std::uint32_t index = 0;   // PCR index
  EventType typ;
  base::Bytes data;
  std::vector<EventDigest> digests;  // in the order the record carries them
};

// One bank entry of the TCG_EfiSpecIDEvent.
struct SpecAlgSize {
  std::uint16_t ID = 0;    // TPM algorithm id
  std::uint16_t Size = 0;  // digest size in bytes
};

// The parsed "Spec ID Event03" of a crypto-agile log.
struct SpecIDEvent {
  std::vector<SpecAlgSize> algs;
};

struct EventLog {
  std::vector<HashAlg> Algs;                 // the log's banks, in the log's order
  std::vector<RawEvent> raw_events;          // in log order
  std::optional<SpecIDEvent> spec_id_event;  // absent for a SHA-1 log
};

// A record declares more event data than the log has left.
struct EventSizeError : base::ErrorDetail {
  std::uint32_t event_size = 0;
  std::size_t log_size = 0;
};

// Parses a whole log; any framing fault fails the parse and returns no partial log.
base::Result<EventLog> ParseEventLog(base::ByteView log);

// Parses the data of a Spec ID event (TCG_EfiSpecIdEvent).
base::Result<SpecIDEvent> ParseSpecIDEvent(base::ByteView data);

}  // namespace attestation
