// Reads the "pcrs:" section that tpm2_eventlog (tpm2-tools) prints after replaying a log into
// PCR records, and the event-log fixtures, for tests and benchmarks.
//
// Test-only; pure functions.
#pragma once

#include <string>
#include <vector>

#include "attestation/pcr.h"

namespace attestation::testing {

// The PCR values of a "pcrs:" section; the records of bank `first` come before the others.
std::vector<PCR> ParseEventlogPCRs(const std::string& text, Hash first = Hash::kSHA1);

// The whole content of a file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace attestation::testing
