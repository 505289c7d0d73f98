// The comparison of the tool's own measurement document with the appliance's signed reference
// documents: byte for byte when nothing is skipped or overridden, otherwise key by key, with
// separate references for PCR 0 and PCR 4 taking the place of the main document's values.
//
// Used by the state check on the tool's one thread (it writes INFO lines to the product log).
#pragma once

#include <span>
#include <string_view>

#include "attestation/pcr.h"
#include "attestation/secureboot.h"
#include "base/bytes.h"
#include "base/error.h"

namespace offline::external::attest::client {

// The appliance's reference documents, as received; an empty text means none was sent.
struct ReferenceMeasurements {
  std::string_view tpm;   // the main document (tpm_measurements)
  std::string_view pcr0;  // the separate PCR 0 reference (pcr0_measurement)
  std::string_view pcr4;  // the separate PCR 4 reference (pcr4_measurement)
};

// Fixed per run.
struct MeasurementFlags {
  bool skip_pcr0 = false;           // option skip_pcr0
  bool skip_pcr4 = false;           // option skip_pcr4
  bool has_pcr0_reference = false;  // a PCR 0 reference was sent
  bool has_pcr4_reference = false;  // a PCR 4 reference was sent
};

// The flags of a run with these options and references.
MeasurementFlags MakeMeasurementFlags(bool skip_pcr0, bool skip_pcr4, const ReferenceMeasurements& refs);

// Formats the tool's document from the records, `ek` and `state` (null when none) and compares
// it with the references. A mismatch wraps the blockable state-validation error; a document
// that cannot be formatted or parsed does not, unless the records themselves were refused.
base::Error verifyTPMMeasurements(const ReferenceMeasurements& refs, std::span<const attestation::PCR> pcrs,
                                  base::ByteView ek, const attestation::SecurebootState* state,
                                  const MeasurementFlags& flags);

// The key-by-key comparison of the tool's document `current` with the references.
base::Error compareMeasurements(const ReferenceMeasurements& refs, std::string_view current,
                                const MeasurementFlags& flags);

}  // namespace offline::external::attest::client
