// The measurement document: the JSON object that the appliance's signed reference measurements
// and the tool's own view of the appliance are written in, so that the two can be compared.
//
// Every value is a list of byte strings, each a padded standard Base64 string (null for an empty
// one). The tool writes its document compactly with the keys in ascending byte order:
//   {"ek":[...],"pcr0":[...],"pcr4":[...],"pcr7":[...],"permittedKeys":[...]}
//
// Pure functions; callable from any thread.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "attestation/pcr.h"
#include "attestation/secureboot.h"
#include "base/bytes.h"
#include "base/result.h"

namespace offline::common::measurements {

// A parsed document: key -> list of byte strings (null and "" both read as empty).
using Measurements = std::map<std::string, std::vector<base::Bytes>, std::less<>>;

// The tool's document for endorsement key `ek` (its bytes as received), the PCR records and the
// Secure Boot state (null when none was derived). "pcr0", "pcr4" and "pcr7" hold the digests of
// the records of PCRs 0, 4 and 7 in the bank of the list's first record; "permittedKeys" holds
// the Secure Boot permitted-key certificates in PEM form, present only for an enabled state.
// A list of fewer than 8 records, and an enabled state without permitted keys, are refused as
// format faults. A missing, repeated or quote-unverified record of PCR 0, 4 or 7 is refused
// with an error that wraps the blockable state-validation error.
base::Result<std::string> FormatMeasurements(base::ByteView ek, std::span<const attestation::PCR> pcrs,
                                             const attestation::SecurebootState* state);

// Parses a document: a JSON object whose values are lists (or null) of Base64 strings (or null).
base::Result<Measurements> ParseMeasurements(std::string_view document);

}  // namespace offline::common::measurements
