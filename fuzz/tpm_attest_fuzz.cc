// Feeds arbitrary bytes to the TPM attestation, creation-data and signature decoders.
#include <cstddef>
#include <cstdint>

#include "tpm/legacy/tpm2/attestation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tpm2 = tpm::legacy::tpm2;
  const base::ByteView input(data, size);
  if (auto att = tpm2::DecodeAttestationData(input); att) {
    // The three flags add up as integers before the comparison, so none set (0) and two set (2)
    // both trap.
    const bool one = att->AttestedCertifyInfo.has_value() + att->AttestedQuoteInfo.has_value() +
                         att->AttestedCreationInfo.has_value() == 1;
    if (!one) __builtin_trap();
  }
  if (auto cd = tpm2::DecodeCreationData(input); cd) {
    for (int pcr : cd->PCRSelection.PCRs) {
      if (pcr < 0 || pcr > 2039) __builtin_trap();
    }
  }
  // A new reader starts at the first byte, so the signature decoder gets the whole input too.
  tpm::tpmutil::Reader r(input);
  if (auto sig = tpm2::DecodeSignature(r); sig) {
    // Equal flags would mean both kinds or neither.
    if (sig->RSA.has_value() == sig->ECC.has_value()) __builtin_trap();
  }
  return 0;
}
