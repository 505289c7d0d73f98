// Quote verification: the attestation key's public part (`ParseAKPublic`) and the check of a
// set of TPM quotes against the PCR values and the verifier's nonce (`AKPublic::VerifyAll`),
// with the records that carry quotes, PCR values and the whole platform state.
//
// Pure computation. VerifyAll writes the caller's PCR records, so one PCR list must not be
// verified by two threads at once; an AKPublic itself may be shared.
#pragma once

#include <span>
#include <vector>

#include "attestation/hash.h"
#include "attestation/pcr.h"
#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "crypto/keys.h"

namespace attestation {

// One TPM quote as received.
struct Quote {
  base::Bytes Quote;      // TPMS_ATTEST of type quote
  base::Bytes Signature;  // TPMT_SIGNATURE over `Quote`
};

// The platform state the verifier assembles from the appliance's answer.
struct PlatformParameters {
  base::Bytes Public;                    // the AK's public area (left empty by this system)
  std::vector<attestation::Quote> Quotes;  // in the order received
  std::vector<PCR> PCRs;                 // in the order received
  base::Bytes EventLog;                  // the raw TCG event log
};

// The attestation key's verification key and the hash of its signing scheme.
struct AKPublic {
  crypto::PublicKey Public;
  attestation::Hash Hash;

  // Verifies every quote (signed by this key, carrying `nonce`, covering exactly the supplied
  // values of its bank) and that every record of `pcrs` ends up covered by some quote. Marks
  // `quote_verified` on the covered records in place, also when a later check fails.
  base::Error VerifyAll(std::span<const attestation::Quote> quotes, std::span<PCR> pcrs,
                        base::ByteView nonce) const;

 private:
  base::Error ValidateQuote(const attestation::Quote& quote, std::span<PCR> pcrs,
                            base::ByteView nonce) const;
};

// The verification key and scheme hash of a TPMT_PUBLIC of a signing RSA or ECC key.
base::Result<AKPublic> ParseAKPublic(base::ByteView public_area);

}  // namespace attestation
