// PCR: one PCR value as the appliance reports it, the record that quote verification marks
// and that the event-log replay recomputes.
//
// A plain value; a list of PCRs is written by quote verification and must then not be shared
// between threads.
#pragma once

#include "attestation/hash.h"
#include "base/bytes.h"

namespace attestation {

struct PCR {
  int Index = 0;           // PCR number
  base::Bytes Digest;      // the PCR's value
  Hash DigestAlg = Hash::kSHA256;  // the bank (hash) of the value
  // Set by quote verification when a verified quote covers exactly this value.
  bool quote_verified = false;
};

}  // namespace attestation
