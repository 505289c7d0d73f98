// The appliance's state information as the verifier sees it: the quotes and PCR values checked
// against the attestation key and the run's nonce, and the measured-boot event log replayed
// against those values to derive the Secure Boot state.
//
// Pure functions over the caller's values; used from the tool's one thread.
#pragma once

#include <span>
#include <vector>

#include "attestation/pcr.h"
#include "attestation/quote.h"
#include "attestation/replay.h"
#include "attestation/secureboot.h"
#include "base/bytes.h"
#include "base/result.h"
#include "offline/external/attest/proto/messages.h"

namespace offline::external::attest::verifier {

// Gathers the response's quotes, PCR values and event log, in the order received, and verifies
// the quotes with the attestation key of public area `ak_public` and `nonce`. The returned PCR
// records carry the marks of the quotes that covered them. A failed verification wraps the
// blockable state-validation error; a key or response that cannot be read does not, nor an
// answer of more quotes or PCR values than any TPM gives (64 and 1024).
base::Result<attestation::PlatformParameters> ValidateStateInfo(const proto::pb::StateInformationResponse* res,
                                                                base::ByteView ak_public, base::ByteView nonce);

// With `replay` off, an empty (disabled) state and nothing else; otherwise the event log is
// replayed against the platform's PCR values and the Secure Boot state derived from the
// verified events. Failures wrap the blockable state-validation error.
base::Result<attestation::SecurebootState> ValidateBootState(const attestation::PlatformParameters& platform,
                                                             bool replay);

// Parses `event_log` (at most 16 MiB) and replays it against `pcrs`; the verified events in log
// order. A value of PCR 0, 4 or 7 in a bank the log has no event for must be that PCR's reset
// value, or the log fails with "pcr%d has no events in the event log".
base::Result<std::vector<attestation::Event>> ValidateEventLog(std::span<const attestation::PCR> pcrs,
                                                               base::ByteView event_log);

}  // namespace offline::external::attest::verifier
