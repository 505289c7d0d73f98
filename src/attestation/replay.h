// Event-log replay: recomputes each supplied PCR value from the log's measurements and returns
// the events of the PCRs whose value they explain. When PCR 5 fails, a fixed table of repairs
// for logs that lack their exit-boot-services events is tried before the failure is reported.
//
// Pure functions over the caller's values; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "attestation/event_log.h"
#include "attestation/pcr.h"
#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"

namespace attestation {

// One verified event.
struct Event {
  int sequence = 0;  // the record's position in the log; the order key
  std::uint32_t Index = 0;  // PCR index, as the log's record gives it
  EventType Type;
  base::Bytes Data;
  base::Bytes Digest;                // the digest in the bank that replayed this PCR
  std::optional<Hash> digest_hash;   // that bank; absent for events that were not replayed

  // Checks that `b` hashes to `Digest` under the replayed bank's hash (by the digest's length
  // when the bank is unknown: 32 bytes SHA-256, 20 bytes SHA-1).
  base::Error DigestEquals(base::ByteView b) const;
};

// The log does not explain some PCR values. Returned as the error's detail, unwrapped.
struct ReplayError : base::ErrorDetail {
  std::vector<Event> Events;     // every record of the log, without digests, in log order
  std::vector<int> InvalidPCRs;  // the failing PCR indexes, ascending
};

// Replays `log` against `pcrs`. On success the verified events, in log order (only those of
// PCR indexes present in `pcrs`); on failure a ReplayError or "failed applying workaround %q: %v".
// `log` is not changed.
base::Result<std::vector<Event>> Verify(const EventLog& log, std::span<const PCR> pcrs);

// The locality a PCR 0 StartupLocality record (EV_NO_ACTION, 17 bytes of data beginning
// "StartupLocality") names: the TPM started there, and PCR 0 starts at zeros ending in it.
// None for any other record.
std::optional<std::uint8_t> StartupLocalityOf(const RawEvent& record);

// Appends one synthetic record for each of `texts` to `log`: type 0, the text as data, and one
// digest of it per bank of the log. Fails for a bank without a supported hash.
base::Error Inject(EventLog& log, std::uint32_t pcr, std::span<const std::string_view> texts);

}  // namespace attestation
